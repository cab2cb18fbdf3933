// NULL on GCC and Clang is __null: an integer of a pointer's size, so with
// f(long) beside f(int *), f(NULL) picks f(long), the integer.
#include <cstddef>
#include <iostream>

void f(long) { std::cout << "f(long)" << std::endl; }
void f(int *) { std::cout << "f(int *)" << std::endl; }

int main()
{
    std::cout << sizeof(NULL) << std::endl;
    f(NULL);
    return 0;
}
