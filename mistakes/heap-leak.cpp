// The heap step's first mistake: a new with no delete.
#include <iostream>

int main()
{
    int *p = new int(5);
    std::cout << *p << std::endl;
    p = nullptr; // the int's last address is lost, and it is never deleted
    return 0;
}
