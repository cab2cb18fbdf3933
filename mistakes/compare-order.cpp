// The compare step's question: within one array, < compares the places of
// two elements.
#include <iostream>

int main()
{
    int a[2] = {20, 10};
    std::cout << (&a[0] < &a[1]) << std::endl;
    return 0;
}
