// The heap arrays step's question: a is a pointer, and the array's length is
// not kept with it.
#include <iostream>

int main()
{
    int *a = new int[3];
    std::cout << sizeof a << std::endl;
    delete[] a;
    return 0;
}
