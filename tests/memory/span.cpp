// A std::span (C++20): a pointer to the first element it views, and a count.
#include <iostream>
#include <span>

int total(std::span<const int> values)
{
    int sum = 0;
    for (int value : values) {
        sum += value;
    }
    return sum;
}

int main()
{
    int a[4] = {1, 2, 3, 4};
    std::span<int> middle(a + 1, 2);
    std::cout << total(middle) << std::endl;
    return 0;
}
