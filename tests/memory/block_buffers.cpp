// A vector and a long string that end with the inner block they are made
// in: their destructors free both buffers at its closing brace, and the
// int made after it is a block of its own.
#include <iostream>
#include <string>
#include <vector>

int main()
{
    {
        std::vector<int> v = {1, 2, 3};
        std::string s = "a string too long to fit inside itself";
        std::cout << v.size() + s.size() << std::endl;
    }
    int *n = new int(5);
    std::cout << *n << std::endl;
    delete n;
    return 0;
}
