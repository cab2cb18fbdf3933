// Blocks whose object comes after the library's own bookkeeping: new[] of a
// class with a destructor (the count first) and make_shared (the counts first);
// then a freed string read by the library, for the program.
#include <iostream>
#include <memory>
#include <string>

int main()
{
    std::string *names = new std::string[3];
    names[0] = "Ada";
    delete[] names;
    std::shared_ptr<int> shared = std::make_shared<int>(5);
    *shared = 6;
    std::cout << *shared << std::endl;
    std::cout << names[0] << std::endl;
    return 0;
}
