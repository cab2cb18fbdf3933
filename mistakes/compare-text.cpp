// The compare step's mistake: == between a char array and a literal compares
// two addresses, not the two texts.
#include <iostream>

int main()
{
    char word[5] = "ABCD";
    std::cout << (word == "ABCD") << std::endl; // two addresses, never the same
    return 0;
}
