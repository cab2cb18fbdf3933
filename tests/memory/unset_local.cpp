// Locals declared without a value and given one on a later line: in a
// function that calls none (its locals below the stack pointer), and in an
// inner block.
#include <iostream>

int magnitude(int n)
{
    int result;
    if (n < 0) {
        result = -n;
    } else {
        result = n;
    }
    return result;
}

int main()
{
    int sum = magnitude(-3);
    {
        int extra;
        extra = 4;
        sum += extra;
    }
    std::cout << sum << std::endl;
    return 0;
}
