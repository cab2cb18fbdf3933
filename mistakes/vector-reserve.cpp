// The question: with room reserved first, push_back does not move the ints.

#include <iostream>
#include <vector>

int main()
{
    std::vector<int> v;
    v.reserve(4); // room for 4 ints before any is added
    v.push_back(10);
    int *p = &v[0];
    v.push_back(20); // fits: the buffer stays where it is
    std::cout << *p << std::endl;
    return 0;
}
