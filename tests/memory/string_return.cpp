// A function returning a std::string: its name as written, with no ABI tag.
#include <iostream>
#include <string>

std::string makeName()
{
    return "Ada";
}

int main()
{
    std::string name = makeName();
    std::cout << name << std::endl;
    return 0;
}
