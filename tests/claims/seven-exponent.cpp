// Where SEVEN's doubles switch to exponent form, and how six significant
// digits round: std::cout prints a double as printf's %g does, which picks
// the form after rounding.
#include <iostream>

int main()
{
    std::cout << 999999.0 << std::endl;       // six digits: still fixed
    std::cout << 1000000.0 << std::endl;      // seven: exponent form
    std::cout << 0.0001 << std::endl;         // still fixed
    std::cout << 0.00009 << std::endl;        // below 0.0001: exponent form
    std::cout << 2.0 / 3.0 << std::endl;      // rounded to six digits
    std::cout << 999999.5 << std::endl;       // rounds up to a million
    std::cout << 0.000099999995 << std::endl; // rounds up to 0.0001: fixed
    return 0;
}
