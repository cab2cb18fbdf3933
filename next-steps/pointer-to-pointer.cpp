// Next step: a pointer to a pointer. Given the address of its caller's
// pointer, an int **, a function can aim that pointer somewhere else.

#include <iostream>

// pp holds the address of the caller's pointer, so *pp is that pointer.
void aim(int **pp, int *to) { *pp = to; }

int main()
{
    int x = 1;
    int y = 2;
    int *p = &x;
    int **pp = &p; // pp points at p, and p points at x
    std::cout << **pp << std::endl;
    aim(&p, &y);
    std::cout << *p << std::endl;
    **pp = 3; // through pp to p, then through p to y
    std::cout << y << std::endl;
    return 0;
}
