// Next step: ->. A pointer to a struct reaches its fields with p->field,
// which is short for (*p).field.

#include <iostream>

struct Point {
    int x;
    int y;
};

int main()
{
    Point pt = {10, 20};
    Point *p = &pt;
    std::cout << (*p).x << std::endl; // the parentheses first follow p
    std::cout << p->y << std::endl;   // the same, written with ->
    p->x = 30;                        // stores 30 in pt.x, through p
    std::cout << pt.x << std::endl;
    return 0;
}
