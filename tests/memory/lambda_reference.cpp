// Lambdas capturing by reference and by value: a copy of its own for step,
// another name for total; [&] names both.
#include <iostream>

int main()
{
    int total = 0;
    int step = 3;
    auto add = [&total, step](int times) { total += step * times; };
    add(2);
    auto all = [&] { return total + step; };
    std::cout << total << ' ' << all() << std::endl;
    return 0;
}
