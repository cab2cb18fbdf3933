// Blocks made through the library: new[] of a class with a destructor (its
// count first), make_shared (its counts first), malloc grown by realloc; then
// a freed string read by the library, for the program.
#include <cstdlib>
#include <cstring>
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
    char *word = static_cast<char *>(std::malloc(4));
    std::strcpy(word, "abc");
    word = static_cast<char *>(std::realloc(word, 64));
    std::free(word);
    std::cout << *shared << std::endl;
    std::cout << names[0] << std::endl;
    return 0;
}
