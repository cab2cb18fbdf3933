// Next steps, the worksheet on null pointers: write show and main, then check
// it with tools/check-practice practice/next-steps/null.cpp (see next-steps/null.cpp).

#include <iostream>

// Write a function void show(const int *p) that checks p against nullptr
// before following it: when p is not null it prints the int p points at,
// and when p is null it prints "nothing to show".

int main()
{
    // End every line you print with std::endl.

    // Declare an int x holding 5 and a pointer to an int, p, that starts as
    // a null pointer (nullptr). Call show(p):
    //   1. (nothing to show)
    // Aim p at x, and call show(p) again:
    //   2. (5)
    // Print:
    //   3. whether p is not null: (p != nullptr)

    return 0;
}
