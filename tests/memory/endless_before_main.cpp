// A global whose initialiser never ends: the program loops before main.
#include <iostream>

static int forever()
{
    volatile int i = 0;
    while (true) i = i + 1;
    return i;
}

int start = forever();

int main()
{
    std::cout << start << std::endl;
    return 0;
}
