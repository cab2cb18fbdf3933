// The decay step's question: sum sees a pointer, and adds as many ints as
// it is told to.
#include <cstddef>
#include <iostream>

int sum(const int *a, std::size_t n)
{
    int total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        total += a[i];
    }
    return total;
}

int main()
{
    int a[4] = {10, 20, 30, 40};
    std::cout << sum(a, 2) << std::endl;
    return 0;
}
