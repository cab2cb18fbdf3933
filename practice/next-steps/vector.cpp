// Next steps, the worksheet on pointers into a vector: fill in main, then
// check it with tools/check-practice practice/next-steps/vector.cpp (see
// next-steps/vector.cpp).

#include <iostream>
#include <vector>

int main()
{
    // End every line you print with std::endl.

    // Declare a std::vector<int> v holding 10, 20 and 30, and a pointer to
    // an int, p, holding the address of v[0]. Print:
    //   1. the int p points at
    // Add 40 at v's end with push_back. The ints may have moved: take p
    // again from v[0], then print:
    //   2. the int p points at
    // Declare a std::size_t i holding 3, and print:
    //   3. v[i]

    return 0;
}
