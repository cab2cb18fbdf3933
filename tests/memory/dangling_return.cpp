// A function that returns the address of its own local: dangling in main.
#include <iostream>

int *make()
{
    int local = 7;
    int *where = &local; // through a pointer, so GCC keeps the address
    return where;
}

int main()
{
    int *p = make();
    std::cout << (p != nullptr) << std::endl;
    return 0;
}
