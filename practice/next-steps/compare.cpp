// Next steps, the worksheet on comparing pointers and the size of a pointer:
// fill in main, then check it with
// tools/check-practice practice/next-steps/compare.cpp (see next-steps/compare.cpp).

#include <iostream>

int main()
{
    // End every line you print with std::endl.

    // Declare two ints x and y, both holding 5, a pointer to an int p
    // aimed at x, and another, q, aimed at y. Print, in parentheses:
    //   1. whether p and q are equal: (p == q)
    //   2. whether the ints they point at are equal: (*p == *q)
    // Aim q at x, and print:
    //   3. whether p and q are equal now

    // Declare a char c holding 'A' and a pointer to a char, pc, aimed at c.
    // Print:
    //   4. the char that pc points at
    //   5. sizeof p
    //   6. sizeof pc
    //   7. sizeof c

    return 0;
}
