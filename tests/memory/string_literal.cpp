// A pointer to a string literal, in read-only data, and one into its middle.
#include <iostream>

int main()
{
    const char *greeting = "hello";
    const char *rest = greeting + 1;
    std::cout << greeting << " " << rest << std::endl;
    return 0;
}
