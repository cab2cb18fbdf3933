// The heap step's second mistake: reading an int after deleting it.
#include <iostream>

int main()
{
    int *p = new int(5);
    delete p;
    std::cout << *p << std::endl; // p still holds the deleted int's address
    return 0;
}
