// Next steps, the worksheet on arrays on the heap: fill in main, then check
// it with tools/check-practice practice/next-steps/heap-arrays.cpp (see
// next-steps/heap-arrays.cpp).

#include <iostream>

int main()
{
    // End every line you print with std::endl.

    // Make an array of three ints on the heap with new[], keeping the
    // address of the first in a pointer to an int, a. Store 10, 20 and 30
    // in a[0], a[1] and a[2]. Print:
    //   1. the sum of the three ints
    // End the array with delete[] (not delete), then set a to nullptr.

    return 0;
}
