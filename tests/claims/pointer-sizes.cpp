// The sizes of pointers to objects of different types, on this platform.
#include <iostream>
#include <string>

struct Point {
    int x;
    int y;
};

int main()
{
    std::cout << sizeof(char *) << ' ' << sizeof(int *) << ' '
              << sizeof(double *) << ' ' << sizeof(std::string *) << ' '
              << sizeof(Point *) << ' ' << sizeof(void *) << std::endl;
    return 0;
}
