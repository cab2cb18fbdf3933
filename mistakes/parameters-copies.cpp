// The parameters step's question: a swap given copies changes only its copies.
#include <iostream>

void swap_copies(int a, int b)
{
    int t = a;
    a = b;
    b = t;
}

int main()
{
    int x = 1;
    int y = 2;
    swap_copies(x, y);
    std::cout << "x is " << x << ", y is " << y << std::endl;
    return 0;
}
