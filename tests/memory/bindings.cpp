// Structured bindings: names for the cells of an array bound by reference, in
// a block of their own, and for the fields of a copy of a struct.
#include <iostream>

struct Point {
    int x;
    int y;
};

int main()
{
    int pair[2] = {3, 4};
    {
        auto &[first, second] = pair;
        second = first + second;
    }
    Point p = {1, 2};
    auto [x, y] = p;
    std::cout << pair[1] << ' ' << x + y << std::endl;
    return 0;
}
