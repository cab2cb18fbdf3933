// A char array as cells, its '\0' too, walked by a char * to the end.
#include <iostream>

int main()
{
    char word[6] = "hi";
    char *p = word;
    while (*p != '\0') {
        ++p;
    }
    std::cout << word << " " << (p - word) << std::endl;
    return 0;
}
