// Problem FIVE's mistake: *p[0] where (*p)[0] is meant.
#include <iostream>
#include <string>

int main()
{
    std::string s = "ABCD";
    std::string *p = &s;
    std::cout << *p[0] << std::endl; // means *(p[0]): p[0] is s, not a pointer
    return 0;
}
