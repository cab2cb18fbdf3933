// The -> step's question: *p copied into a struct of its own.
#include <iostream>

struct Point {
    int x;
    int y;
};

int main()
{
    Point pt = {10, 20};
    Point *p = &pt;
    Point copy = *p; // a new Point, holding pt's values
    copy.x = 99;
    std::cout << p->x << std::endl;
    return 0;
}
