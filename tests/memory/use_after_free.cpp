// Reading a block after it was freed.
#include <iostream>

int main()
{
    int *p = new int(5);
    delete p;
    int v = *p;
    std::cout << v << std::endl;
    return 0;
}
