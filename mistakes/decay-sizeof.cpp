// The decay step's mistake: sizeof of an array parameter, which is a pointer.
#include <iostream>

void show(int a[4]) // a is an int *: the 4 does not make it an array
{
    std::cout << sizeof a << std::endl; // the size of a pointer, not of four ints
}

int main()
{
    int a[4] = {10, 20, 30, 40};
    show(a);
    return 0;
}
