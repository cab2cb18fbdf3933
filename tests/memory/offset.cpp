// A pointer into the middle of a char array, and one to a byte inside an int.
#include <iostream>

int main()
{
    char word[5] = "ABCD";
    char *p = &word[2];
    int number = 258;
    unsigned char *byte = reinterpret_cast<unsigned char *>(&number) + 1;
    std::cout << *p << int(*byte) << std::endl;
    return 0;
}
