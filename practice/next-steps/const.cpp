// Next steps, the worksheet on const and pointers: fill in main, then check it
// with tools/check-practice practice/next-steps/const.cpp (see next-steps/const.cpp).

#include <iostream>

int main()
{
    // End every line you print with std::endl.

    // Declare an int x holding 1 and an int y holding 2.

    // Declare p, a pointer to a const int, pointing at x. Print:
    //   1. the int that p points at
    // Then aim p at y, and print:
    //   2. the int that p points at

    // Declare q, a const pointer to an int, pointing at x. Store 5 in x
    // through q, then print:
    //   3. x

    // Declare s, a pointer that may point at a string literal, holding
    // "ABCD". Print:
    //   4. s, as text
    //   5. the size of the literal "ABCD", with sizeof

    return 0;
}
