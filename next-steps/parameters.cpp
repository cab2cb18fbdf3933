// Next step: pointers as parameters. A function given addresses can change
// its caller's variables; a reference does the same with no * to write.

#include <iostream>

// a and b hold the caller's addresses, so *a and *b are the caller's ints.
void swap_by_pointer(int *a, int *b)
{
    int t = *a;
    *a = *b;
    *b = t;
}

// a and b are other names for the caller's ints.
void swap_by_reference(int &a, int &b)
{
    int t = a;
    a = b;
    b = t;
}

int main()
{
    int x = 1;
    int y = 2;
    std::cout << "x is " << x << ", y is " << y << std::endl;
    swap_by_pointer(&x, &y);
    std::cout << "x is " << x << ", y is " << y << std::endl;
    swap_by_reference(x, y);
    std::cout << "x is " << x << ", y is " << y << std::endl;
    return 0;
}
