// The arrays step's question: a char pointer one element in prints as text.
#include <iostream>

int main()
{
    char word[5] = "ABCD";
    std::cout << word + 1 << std::endl; // from word[1] to the '\0'
    return 0;
}
