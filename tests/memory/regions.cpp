// Pointers to memory that is not a local: a string literal, a global and
// the heap.
#include <iostream>

int counter = 0;

int main()
{
    const char *literal = "ABCD";
    int *pCounter = &counter;
    int *onHeap = new int(3);
    std::cout << literal << *pCounter << *onHeap << std::endl;
    delete onHeap;
    return 0;
}
