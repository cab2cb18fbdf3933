// Next steps, the worksheet on pointers as parameters: write the two swaps and
// main, then check it with tools/check-practice practice/next-steps/parameters.cpp.

#include <iostream>

// Write a function void swap_by_pointer(int *a, int *b) that swaps the two
// ints a and b point at: it keeps *a in an int t, stores *b in *a, then t
// in *b.

// Write a function void swap_by_reference(int &a, int &b) that swaps the
// two ints a and b name, the same way, with no * at all.

int main()
{
    // End every line you print with std::endl.

    // Declare an int x holding 1 and an int y holding 2. Print:
    //   1. "x is " followed by x, then ", y is " followed by y
    // Swap them with swap_by_pointer, giving it their addresses, and print
    // line 1 again:
    //   2. (x is 2, y is 1)
    // Swap them back with swap_by_reference, and print it once more:
    //   3. (x is 1, y is 2)

    return 0;
}
