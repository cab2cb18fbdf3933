// A block made with new and freed with delete, then one that is lost.
#include <iostream>

int main()
{
    int *kept = new int(5);
    std::cout << *kept << std::endl;
    delete kept;
    int *lost = new int[3];
    lost = nullptr; // the last pointer to the array: a leak
    std::cout << (lost == nullptr) << std::endl;
    return 0;
}
