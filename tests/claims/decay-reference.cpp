// A reference to an array passes it whole: inside the function, sizeof still
// sees all four ints.
#include <iostream>

void show(const int (&a)[4])
{
    std::cout << sizeof a << std::endl;
    std::cout << sizeof a / sizeof a[0] << std::endl;
}

int main()
{
    int a[4] = {10, 20, 30, 40};
    show(a);
    return 0;
}
