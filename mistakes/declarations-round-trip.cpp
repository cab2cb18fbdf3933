// The declarations step's question: & takes x's address, and * follows it
// straight back to x.
#include <iostream>

int main()
{
    int x = 5;
    std::cout << *&x << std::endl;
    return 0;
}
