// Following a null pointer.
#include <iostream>

int main()
{
    int *p = nullptr;
    std::cout << "before" << std::endl;
    *p = 1;
    std::cout << "after" << std::endl;
    return 0;
}
