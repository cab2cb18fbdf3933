// An inner block whose x hides the outer one.
#include <iostream>

int main()
{
    int x = 1;
    int *p = &x;
    {
        int x = 2;
        int *q = &x;
        std::cout << *q << std::endl;
    }
    std::cout << *p << std::endl;
    return 0;
}
