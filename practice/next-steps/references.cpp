// Next steps, the worksheet on references: write the two functions and main,
// then check it with tools/check-practice practice/next-steps/references.cpp
// (see next-steps/references.cpp).

#include <iostream>
#include <string>

// Write a function std::size_t length_of(const std::string &word) that
// returns word's size: word names the caller's string, with no copy.

// Write a function int &larger(int &a, int &b) that returns a reference to
// the larger of the caller's two ints: a when a > b, else b.

int main()
{
    // End every line you print with std::endl.

    // Declare a std::string name holding "ABCD", and print:
    //   1. length_of(name)
    // Declare an int x holding 1 and an int y holding 2. Store 5 in the
    // larger of them through the reference larger(x, y) returns, then print:
    //   2. y

    return 0;
}
