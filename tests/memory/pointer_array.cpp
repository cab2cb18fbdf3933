// An array of pointers, each to a different int.
#include <iostream>

int main()
{
    int x = 1, y = 2, z = 3;
    int *all[3] = {&x, &y, &z};
    std::cout << *all[0] + *all[1] + *all[2] << std::endl;
    return 0;
}
