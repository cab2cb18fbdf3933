// A pointer into the middle of a char array.
#include <iostream>

int main()
{
    char word[5] = "ABCD";
    char *p = &word[2];
    std::cout << *p << std::endl;
    return 0;
}
