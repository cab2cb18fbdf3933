// The const step's mistake: a plain char pointer aimed at a string literal.
#include <iostream>

int main()
{
    char *p = "ABCD"; // "ABCD" is a const char[5]
    std::cout << p << std::endl;
    return 0;
}
