// Problem FIVE's first character, converted to an int before it is printed.
#include <iostream>
#include <string>

int main()
{
    std::string s = "ABCD";
    std::string *p = &s;
    std::cout << int((*p)[0]) << std::endl; // the character's code
    return 0;
}
