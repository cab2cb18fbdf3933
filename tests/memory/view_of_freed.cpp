// A string_view kept after the string it views is freed: reading it reads
// freed memory.
#include <iostream>
#include <string>
#include <string_view>

int main()
{
    std::string *name = new std::string("a name long enough for the heap");
    std::string_view view = *name;
    delete name;
    char first = view[0];
    std::cout << first << std::endl;
    return 0;
}
