// The const step's question: the int behind a const int * may still change.
#include <iostream>

int main()
{
    int x = 1;
    const int *p = &x; // read-only through p, not read-only for x
    x = 9;
    std::cout << *p << std::endl;
    return 0;
}
