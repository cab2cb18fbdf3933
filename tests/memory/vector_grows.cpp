// A pointer into a vector's buffer, left dangling when push_back moves the
// elements to a bigger buffer.
#include <iostream>
#include <vector>

int main()
{
    std::vector<int> v = {1, 2};
    [[maybe_unused]] int *p = &v[1];
    v.push_back(3);
    v.push_back(4);
    std::cout << v.size() << " " << v[2] << std::endl;
    return 0;
}
