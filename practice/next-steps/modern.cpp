// Next steps, the worksheet on the modern answer: fill in main, then check
// it with tools/check-practice practice/next-steps/modern.cpp (see
// next-steps/modern.cpp).

#include <array>
#include <iostream>
#include <memory>
#include <vector>

void show(const int *p) // a view of one int, or of none
{
    if (p == nullptr) {
        std::cout << "none" << std::endl;
    } else {
        std::cout << *p << std::endl;
    }
}

int main()
{
    // End every line you print with std::endl.

    // Declare a std::vector<int> v holding 1, 2 and 3, a std::array<int, 3>
    // a holding 4, 5 and 6, and a std::unique_ptr<int[]> u that owns a
    // new int[3] holding 7, 8 and 9. Nothing here needs a delete. Print:
    //   1. v[2]
    //   2. a[2]
    //   3. u[2]
    // Then call show with the address of a[0], and show with nullptr.

    return 0;
}
