// An array of pointers to functions, declared with its size in brackets,
// and called through a cell of it.
#include <iostream>

int add(int a, int b)
{
    return a + b;
}

int subtract(int a, int b)
{
    return a - b;
}

int multiply(int a, int b)
{
    return a * b;
}

int main()
{
    int (*ops[3])(int, int) = {add, subtract, multiply};
    for (int i = 0; i < 3; i++) {
        std::cout << ops[i](6, 3) << std::endl;
    }
    return 0;
}
