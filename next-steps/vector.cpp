// Next step: pointers into a std::vector. push_back may move the ints to a
// bigger buffer, and then every pointer, reference and iterator into the old
// one dangles: take them again after it, or keep an index instead.

#include <iostream>
#include <vector>

int main()
{
    std::vector<int> v = {10, 20, 30}; // a buffer on the heap, room for 3
    int *p = &v[0];                    // p points into that buffer
    std::cout << *p << std::endl;
    v.push_back(40); // no room left: the ints move to a bigger buffer
    p = &v[0];       // so p is taken again, from the new buffer
    std::cout << *p << std::endl;
    std::size_t i = 3; // an index stays right wherever the ints are
    std::cout << v[i] << std::endl;
    return 0;
}
