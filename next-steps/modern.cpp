// Next step: the modern answer. A std::vector, a std::array and a
// std::unique_ptr<int[]> own their ints and free them themselves, with no
// delete written; a raw pointer is still right for a view of one int that
// may be null, which frees nothing.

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
    std::vector<int> v = {1, 2, 3};   // on the heap, freed by v
    std::array<int, 3> a = {4, 5, 6}; // in main's frame, its size fixed
    std::unique_ptr<int[]> u(new int[3]{7, 8, 9}); // freed by u, with delete[]
    std::cout << v[2] << std::endl;
    std::cout << a[2] << std::endl;
    std::cout << u[2] << std::endl;
    show(&a[0]);
    show(nullptr);
    return 0;
}
