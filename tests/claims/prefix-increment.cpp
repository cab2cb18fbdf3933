// Prefix ++ binds as * does, from the right: ++*pX is ++(*pX), and adds one
// to x; only postfix ++ binds tighter than *.
#include <iostream>

int main()
{
    int x = 3;
    int *pX = &x;
    ++*pX;
    std::cout << x << std::endl;
    std::cout << (pX == &x) << std::endl;
    return 0;
}
