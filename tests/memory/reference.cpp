// A reference: another name for x.
#include <iostream>

int main()
{
    int x = 5;
    int &r = x;
    r = 6;
    std::cout << x << std::endl;
    return 0;
}
