// A vector's end(), and a pointer one past its last element, with room to
// spare: past the end of v, not at the spare cell that starts there.
#include <iostream>
#include <vector>

int main()
{
    std::vector<int> v = {1, 2, 3, 4};
    v.reserve(6);
    auto end = v.end();
    int *after = v.data() + v.size();
    auto first = v.begin();
    std::vector<int> none;
    none.reserve(2);
    auto empty = none.end();
    std::cout << (end - first) << ' ' << (after - v.data()) << ' ' << (empty == none.begin())
              << ' ' << v.capacity() << std::endl;
    return 0;
}
