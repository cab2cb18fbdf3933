// The null step's question: 0 converts to a null pointer, but it is an int
// first, so f(0) calls f(int); only nullptr picks f(int *).
#include <iostream>

void f(int) { std::cout << "f(int)" << std::endl; }
void f(int *) { std::cout << "f(int *)" << std::endl; }

int main()
{
    f(0);
    f(nullptr);
    return 0;
}
