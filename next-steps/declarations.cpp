// Next step: * and & mean one thing in a declaration and another in an
// expression. Declared, they make a type; in an expression, they act.

#include <iostream>

int main()
{
    int x = 5;
    int *p = &x; // declares p, an int *, and gives it &x, the address of x
    int &r = x;  // declares r, a reference: another name for x
    *p = 6;      // follows p, and stores 6 in the int it points at: x
    std::cout << x << std::endl;
    r = 7; // stores 7 in x itself
    std::cout << *p << std::endl;
    int y = *p * 2; // the first * follows p, the second multiplies
    std::cout << y << std::endl;
    return 0;
}
