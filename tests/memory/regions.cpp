// Pointers to memory that is not a local: a string literal, a global and a
// global array's cell, a function and the heap; and a string too long to keep
// its characters inside itself.
#include <iostream>
#include <string>

int counter = 0;
int table[3] = {1, 2, 3};

int twice(int n)
{
    return 2 * n;
}

int main()
{
    const char *literal = "ABCD";
    int *pCounter = &counter;
    int *pCell = &table[2];
    int *onHeap = new int(3);
    int (*pTwice)(int) = twice;
    std::string text = "longer than a short string's own room";
    std::cout << literal << *pCounter << *pCell << *onHeap << text << pTwice(2) << std::endl;
    delete onHeap;
    return 0;
}
