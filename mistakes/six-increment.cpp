// Problem SIX's question: postfix ++ binds tighter than *, so (*pX)++ adds one
// to x, but *pX++ means *(pX++): it moves pX past x, and leaves x alone.
#include <iostream>

int main()
{
    int x = 3;
    int *pX = &x;
    (*pX)++; // x becomes 4
    std::cout << x << std::endl;
    *pX++; // pX moves one int past x; x is still 4
    std::cout << x << std::endl;
    return 0;
}
