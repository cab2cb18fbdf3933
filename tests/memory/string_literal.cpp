// A pointer to a string literal, in read-only data.
#include <iostream>

int main()
{
    const char *greeting = "hello";
    std::cout << greeting << std::endl;
    return 0;
}
