// Next steps, the worksheet on arrays passed to functions: write sum and
// main, then check it with tools/check-practice practice/next-steps/decay.cpp
// (see next-steps/decay.cpp).

#include <cstddef>
#include <iostream>
#include <iterator>

// Write a function int sum(const int *a, std::size_t n) that returns the sum
// of the n ints that start where a points.

int main()
{
    // End every line you print with std::endl.

    // Declare an array a of four ints holding 10, 20, 30 and 40. Print:
    //   1. sizeof a: the size of the whole array, in bytes
    //   2. its length, std::size(a)
    //   3. sum(a, std::size(a)): the array passed with its length

    return 0;
}
