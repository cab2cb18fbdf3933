// Swap two ints through pointers.
#include <iostream>

void swap(int *a, int *b)
{
    int t = *a;
    *a = *b;
    *b = t;
}

int main()
{
    int x = 1;
    int y = 2;
    swap(&x, &y);
    std::cout << x << " " << y << std::endl;
    return 0;
}
