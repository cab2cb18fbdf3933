// The parameters step's mistake: returning the address of a local variable.
#include <iostream>

int *make_seven()
{
    int local = 7;
    return &local; // local ends when the function returns
}

int main()
{
    int *p = make_seven();
    std::cout << *p << std::endl;
    return 0;
}
