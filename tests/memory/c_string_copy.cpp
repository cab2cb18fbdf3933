// Copying a C string by hand, one char at a time, up to and with its '\0'.
#include <iostream>

int main()
{
    const char *from = "hi";
    char to[8];
    char *out = to;
    while (*from != '\0') {
        *out = *from;
        ++out;
        ++from;
    }
    *out = '\0';
    std::cout << to << std::endl;
    return 0;
}
