// Next steps, the worksheet on ->: fill in main, then check it with
// tools/check-practice practice/next-steps/arrow.cpp (see next-steps/arrow.cpp).

#include <iostream>

struct Point {
    int x;
    int y;
};

int main()
{
    // End every line you print with std::endl.

    // Declare a Point pt holding 10 and 20, and a pointer p that points at
    // pt. Print, one per line, reading through p each time:
    //   1. pt's x, written with * and . (mind the parentheses)
    //   2. pt's y, written with ->
    // Store 30 in pt's x through p, with ->, then print, without p:
    //   3. pt's x

    return 0;
}
