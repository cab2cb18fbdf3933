// A struct with a pointer field, used through a pointer with ->.
#include <iostream>

struct Point {
    int x;
    int y;
    int *chosen;
};

int main()
{
    Point pt{10, 20, nullptr};
    pt.chosen = &pt.y;
    Point *pp = &pt;
    pp->x = 11;
    std::cout << *pp->chosen << std::endl;
    return 0;
}
