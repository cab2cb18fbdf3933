// A function that returns a reference to its own local string: the string
// ends with the call, its destructor frees its characters, and the
// reference main keeps names nothing alive (GCC even makes it null).
#include <iostream>
#include <string>

const std::string &makeText()
{
    std::string text = "a string too long to fit inside itself";
    return text;
}

int main()
{
    const std::string &g = makeText();
    static_cast<void>(g); // kept, never read
    std::cout << "made" << std::endl;
    return 0;
}
