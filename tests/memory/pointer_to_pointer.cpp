// A pointer to a pointer.
#include <iostream>

int main()
{
    int x = 1;
    int *p = &x;
    int **pp = &p;
    std::cout << **pp << std::endl;
    return 0;
}
