// A vector of pointers to main's ints: each element points at its own variable.
#include <iostream>
#include <vector>

int main()
{
    int a = 1;
    int b = 2;
    int c = 3;
    std::vector<int *> all;
    all.push_back(&a);
    all.push_back(&b);
    all.push_back(&c);
    *all[1] = 20;
    std::cout << a << " " << b << " " << c << std::endl;
    return 0;
}
