// A vector of structs, and a pointer to a field of one of them.
#include <iostream>
#include <vector>

struct Point {
    int x;
    int y;
};

int main()
{
    std::vector<Point> points = {{1, 2}, {3, 4}};
    int *y = &points[1].y;
    *y = 5;
    std::cout << points[1].y << std::endl;
    return 0;
}
