// The null step's mistake: NULL (__null with GCC and Clang) is an integer, and
// fits an int and an int * alike, so a call that must choose cannot.
#include <cstddef>
#include <iostream>

void f(int) { std::cout << "f(int)" << std::endl; }
void f(int *) { std::cout << "f(int *)" << std::endl; }

int main()
{
    f(NULL); // meant the null pointer: f(nullptr) says so
    return 0;
}
