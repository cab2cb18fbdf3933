// Reading a local through its address after its function returned: the
// call's memory is gone, and the read gets whatever is there now.
#include <iostream>

int *make()
{
    int local = 7;
    int *where = &local; // through a pointer, so GCC keeps the address
    return where;
}

int main()
{
    int *p = make();
    [[maybe_unused]] int got = *p;
    std::cout << "read" << std::endl;
    return 0;
}
