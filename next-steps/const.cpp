// Next step: const and pointers. Where the const stands says what is
// read-only: the int pointed at, or the pointer itself.

#include <iostream>

int main()
{
    int x = 1;
    int y = 2;

    const int *p = &x; // a pointer to a const int: *p cannot be assigned
    std::cout << *p << std::endl;
    p = &y; // but p itself may point elsewhere
    std::cout << *p << std::endl;

    int *const q = &x; // a const pointer: q always points at x
    *q = 5;            // but the int it points at may change
    std::cout << x << std::endl;

    // A string literal is an array of const char, here const char[5].
    const char *s = "ABCD";
    std::cout << s << std::endl;
    std::cout << sizeof("ABCD") << std::endl;
    return 0;
}
