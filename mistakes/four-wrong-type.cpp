// Problem FOUR's mistake: an int pointer aimed at a double.
#include <iostream>

int main()
{
    double x = 0.0;
    int *p2 = &x; // &x is a double *
    std::cout << *p2 << std::endl;
    return 0;
}
