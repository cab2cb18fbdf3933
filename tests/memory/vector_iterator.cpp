// An iterator and a reference into a vector, both left dangling when
// push_back moves its elements.
#include <iostream>
#include <vector>

int main()
{
    std::vector<int> v = {1, 2};
    [[maybe_unused]] auto it = v.begin() + 1;
    [[maybe_unused]] int &first = v[0];
    v.push_back(3);
    std::cout << v.size() << std::endl;
    return 0;
}
