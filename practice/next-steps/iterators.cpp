// Next steps, the worksheet on erasing inside a loop: fill in main, then
// check it with tools/check-practice practice/next-steps/iterators.cpp (see
// next-steps/iterators.cpp).

#include <iostream>
#include <vector>

int main()
{
    // End every line you print with std::endl.

    // Declare a std::vector<int> v holding 1, 2, 4 and 5. Walk it with an
    // iterator it, from v.begin() while it != v.end(), and erase each even
    // int: take the iterator erase returns (it = v.erase(it);), and step on
    // with ++it only when nothing was erased.
    // Then print each int left in v, one a line.

    return 0;
}
