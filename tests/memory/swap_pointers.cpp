// Swapping two pointers through pointers to them: the ints stay put.
#include <iostream>

void swap_pointers(int **a, int **b)
{
    int *t = *a;
    *a = *b;
    *b = t;
}

int main()
{
    int x = 1;
    int y = 2;
    int *p = &x;
    int *q = &y;
    swap_pointers(&p, &q);
    std::cout << *p << " " << *q << " " << x << " " << y << std::endl;
    return 0;
}
