// Pointers to memory that is not a local: a string literal, a global and
// the heap; and a string too long to keep its characters inside itself.
#include <iostream>
#include <string>

int counter = 0;

int main()
{
    const char *literal = "ABCD";
    int *pCounter = &counter;
    int *onHeap = new int(3);
    std::string text = "longer than a short string's own room";
    std::cout << literal << *pCounter << *onHeap << text << std::endl;
    delete onHeap;
    return 0;
}
