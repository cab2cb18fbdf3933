// std::function keeping its target inside itself: a closure's copy of k, a
// closure's reference to total, a pointer to a function; or no target at all.
#include <functional>
#include <iostream>

int twice(int x)
{
    return 2 * x;
}

int main()
{
    int k = 3;
    int total = 0;
    std::function<int(int)> add = [k](int x) { return x + k; };
    std::function<void(int)> count = [&total](int x) { total += x; };
    std::function<int(int)> named = twice;
    std::function<int(int)> none;
    count(add(1));
    none = add;
    std::cout << total << ' ' << named(5) << ' ' << none(2) << std::endl;
    return 0;
}
