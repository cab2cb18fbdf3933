// Problem SEVEN's mistake: one * for two names.
#include <iostream>

int main()
{
    double x = 1.1;
    double y = 2.2;
    double* pX, pY; // pX is a double *, but pY is a plain double
    pX = &x;
    pY = &y;
    std::cout << *pX << std::endl;
    return 0;
}
