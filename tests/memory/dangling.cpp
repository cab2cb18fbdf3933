// A pointer kept after the block of what it points at has ended.
#include <iostream>

int main()
{
    int *p = nullptr;
    {
        int x = 7;
        p = &x;
    }
    {
        int y = 9; // may be given the storage that x had
        std::cout << y << std::endl;
    }
    std::cout << (p != nullptr) << std::endl;
    return 0;
}
