// The mistake: a pointer, a reference and an iterator kept across push_back,
// which moved the ints they point into.

#include <iostream>
#include <vector>

int main()
{
    std::vector<int> v = {10, 20, 30};
    int *p = &v[0];
    int &r = v[1];
    auto it = v.begin() + 2;
    v.push_back(40);              // the ints move: p, r and it all dangle
    std::cout << *p << std::endl; // reads the freed buffer
    std::cout << r << std::endl;
    std::cout << *it << std::endl;
    return 0;
}
