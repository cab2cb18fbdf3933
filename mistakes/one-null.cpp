// Problem ONE's mistake: following pX while it is still null.
#include <iostream>

int main()
{
    int x = 5;
    int *pX = nullptr;
    std::cout << *pX << std::endl; // pX points at nothing yet
    pX = &x;
    return 0;
}
