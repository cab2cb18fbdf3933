// The question: pp holds p's address, so **pp reads whatever p points at now.

#include <iostream>

int main()
{
    int x = 1;
    int y = 2;
    int *p = &x;
    int **pp = &p;
    p = &y; // pp is not changed, but what it leads to is
    std::cout << **pp << std::endl;
    return 0;
}
