// An exception thrown in a function and caught in main, then one that nothing
// catches.
#include <iostream>
#include <stdexcept>

int checked(int n)
{
    if (n < 0) {
        throw std::invalid_argument("negative");
    }
    return n;
}

int main()
{
    int got = 0;
    try {
        got = checked(-1);
    } catch (const std::invalid_argument &error) {
        std::cout << "caught " << error.what() << std::endl;
    }
    got = checked(2);
    std::cout << got << std::endl;
    checked(-3);
    return 0;
}
