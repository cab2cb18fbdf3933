// A claim of the modern answer's page: a std::span<const int> parameter
// (C++20) takes a vector, an array and a unique_ptr's ints whole, their start
// and their count together.

#include <array>
#include <iostream>
#include <memory>
#include <numeric>
#include <span>
#include <vector>

int total(std::span<const int> values)
{
    return std::accumulate(values.begin(), values.end(), 0);
}

int main()
{
    std::vector<int> v = {1, 2, 3};
    std::array<int, 3> a = {4, 5, 6};
    std::unique_ptr<int[]> u(new int[3]{7, 8, 9});
    std::cout << total(v) << " " << total(a) << " " << total({u.get(), 3})
              << std::endl;
    return 0;
}
