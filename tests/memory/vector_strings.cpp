// A vector of strings: each element a string, a long one with its characters
// in a block of their own.
#include <iostream>
#include <string>
#include <vector>

int main()
{
    std::vector<std::string> names = {"Ada", "Bob"};
    names.push_back("a name too long to fit inside");
    std::cout << names.size() << std::endl;
    return 0;
}
