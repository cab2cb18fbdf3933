// Reads a number from standard input.
#include <iostream>

int main()
{
    int n = 0;
    std::cin >> n;
    std::cout << n * 2 << std::endl;
    return 0;
}
