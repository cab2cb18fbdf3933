// Next step: comparing pointers against comparing what they point at, and
// the size of a pointer, which does not depend on what it points at.

#include <iostream>

int main()
{
    int x = 5;
    int y = 5;
    int *p = &x;
    int *q = &y;
    std::cout << (p == q) << std::endl;   // two addresses: not equal
    std::cout << (*p == *q) << std::endl; // two ints, both 5: equal
    q = &x;
    std::cout << (p == q) << std::endl; // both hold the address of x now

    char c = 'A';
    char *pc = &c;
    std::cout << *pc << std::endl;       // the char that pc points at
    std::cout << sizeof p << std::endl;  // an int *
    std::cout << sizeof pc << std::endl; // a char *: the same size
    std::cout << sizeof c << std::endl;  // the char itself
    return 0;
}
