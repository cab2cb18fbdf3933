// Lambdas that capture locals by value: each keeps a copy of its own, in the
// closure, which main's variable does not share.
#include <iostream>

int main()
{
    int count = 0;
    auto next = [count]() mutable { return ++count; };
    std::cout << next() << ' ';
    std::cout << next() << std::endl;
    int k = 5;
    auto plusOne = [k] { return k + 1; };
    std::cout << plusOne() << std::endl;
    auto outer = [k] {
        auto inner = [k] { return k * 10; };
        return inner() + 1;
    };
    std::cout << outer() << ' ' << count << std::endl;
    return 0;
}
