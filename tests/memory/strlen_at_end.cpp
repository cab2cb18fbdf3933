// A pointer at a heap string's last cell while the C library's strlen reads
// the string, in whole aligned words, some past the block's end: no fault of
// the program's.
#include <cstring>
#include <iostream>

int main()
{
    char *name = new char[6];
    std::strcpy(name, "hello");
    char *last = name + 5;
    std::cout << std::strlen(name) << " " << *last + 0 << std::endl;
    delete[] name;
    return 0;
}
