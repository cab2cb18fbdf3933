// Two pointers to one variable: a change through either is seen through both.
#include <iostream>

int main()
{
    int x = 5;
    int *p = &x;
    int *q = p; // q holds the same address as p
    *q = 7;
    std::cout << *p << std::endl;
    return 0;
}
