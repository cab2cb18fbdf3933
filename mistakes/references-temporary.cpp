// The question: a const reference bound to a temporary keeps it alive.

#include <iostream>

int main()
{
    const int &r = 2 + 3; // the temporary 5 lives as long as r
    std::cout << r << std::endl;
    return 0;
}
