// The mistake: a const std::string & returned to a local string.

#include <iostream>
#include <string>

const std::string &greeting()
{
    std::string text = "hello";
    return text; // text ends here, and frees its characters
}

int main()
{
    const std::string &g = greeting();
    std::cout << g << std::endl;
    return 0;
}
