// A pointer declared without a value, given one later.
#include <iostream>

int main()
{
    int x = 4;
    int *p;
    p = &x;
    std::cout << *p << std::endl;
    return 0;
}
