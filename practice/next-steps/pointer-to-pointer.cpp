// Next steps, the worksheet on pointers to pointers: write aim and main, then
// check it with tools/check-practice practice/next-steps/pointer-to-pointer.cpp
// (see next-steps/pointer-to-pointer.cpp).

#include <iostream>

// Write a function void aim(int **pp, int *to) that aims the caller's
// pointer, the one pp points at, at to: it stores to in *pp.

int main()
{
    // End every line you print with std::endl.

    // Declare an int x holding 1, an int y holding 2, a pointer to an int,
    // p, holding x's address, and a pointer to a pointer to an int, pp,
    // holding p's address. Print:
    //   1. x, read through pp and then p (**pp)
    // Aim p at y with aim, giving it p's address and y's, then print:
    //   2. the int p points at
    // Store 3 through pp and then p (**pp = 3;), and print:
    //   3. y

    return 0;
}
