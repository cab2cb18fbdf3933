// A std::list: each element in a node of its own on the heap. Erasing the
// middle one frees its node, and a pointer kept to its element dangles.
#include <iostream>
#include <list>

int main()
{
    std::list<int> values = {1, 2, 3};
    [[maybe_unused]] int *second = &*std::next(values.begin());
    values.erase(std::next(values.begin()));
    values.push_back(4);
    std::cout << values.size() << ' ' << values.front() << ' ' << values.back() << std::endl;
    return 0;
}
