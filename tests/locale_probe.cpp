// Prints 1.1 in the locale the environment names, to show that the locale
// the tests make is a real one.
#include <iostream>
#include <locale>

int main()
{
    std::cout.imbue(std::locale(""));
    std::cout << 1.1 << std::endl;
    return 0;
}
