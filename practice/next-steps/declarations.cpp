// Next steps, the worksheet on * and & in declarations and expressions: fill
// in main, then check it with
// tools/check-practice practice/next-steps/declarations.cpp
// (see next-steps/declarations.cpp).

#include <iostream>

int main()
{
    // End every line you print with std::endl.

    // Declare an int x holding 5, a pointer to an int, p, given the address
    // of x, and a reference to an int, r, naming x.
    // Store 6 in x through p (not by naming x), and print:
    //   1. x
    // Store 7 in x through r, and print, reading through p:
    //   2. the int that p points at
    // Declare an int y holding twice the int that p points at, and print:
    //   3. y

    return 0;
}
