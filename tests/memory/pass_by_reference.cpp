// A parameter passed by reference: another name for the caller's variable.
#include <iostream>

void increment(int &n)
{
    n = n + 1;
}

int main()
{
    int count = 1;
    increment(count);
    std::cout << count << std::endl;
    return 0;
}
