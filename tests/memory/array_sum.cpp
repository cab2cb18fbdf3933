// A std::array passed by reference to a function that walks it with a pointer.
#include <array>
#include <iostream>

int sum(const std::array<int, 4> &values)
{
    int total = 0;
    for (const int *p = values.data(); p != values.data() + values.size(); ++p) {
        total += *p;
    }
    return total;
}

int main()
{
    std::array<int, 4> marks = {3, 5, 7, 9};
    int total = sum(marks);
    std::cout << total << std::endl;
    return 0;
}
