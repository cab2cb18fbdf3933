// The null step's mistake: NULL is an integer constant, not a pointer, so a
// call that must choose between an int and an int * cannot choose.
#include <cstddef>
#include <iostream>

void f(int) { std::cout << "f(int)" << std::endl; }
void f(int *) { std::cout << "f(int *)" << std::endl; }

int main()
{
    f(NULL); // meant the null pointer: f(nullptr) says so
    return 0;
}
