// The -> step's mistake: *p.x where (*p).x, or p->x, is meant.
#include <iostream>

struct Point {
    int x;
    int y;
};

int main()
{
    Point pt = {10, 20};
    Point *p = &pt;
    std::cout << *p.x << std::endl; // means *(p.x): p is a pointer, with no fields
    return 0;
}
