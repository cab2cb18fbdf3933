// Next steps, the worksheet on arrays and pointers: fill in main, then check it
// with tools/check-practice practice/next-steps/arrays.cpp (see next-steps/arrays.cpp).

#include <iostream>

int main()
{
    // End every line you print with std::endl.

    // Declare an array a of four ints holding 10, 20, 30 and 40, and a
    // pointer to an int, p, given the array's name (so it points at a[0]).
    // Print, one per line, reading through p each time:
    //   1. the int that p points at
    //   2. the int after it, with pointer arithmetic: *(p + 1)
    //   3. the int two further on, by indexing the pointer: p[2]

    // Declare a pointer end that points one past the end of a (a + 4), and
    // an int sum holding 0. With a pointer q that starts at a and moves on
    // one int at a time until it equals end, add each int to sum. Print:
    //   4. sum

    // Declare an array word of five chars holding "ABCD". Print:
    //   5. a, as it is: the address of its first int
    //   6. word, as it is: its text

    return 0;
}
