// Next step: references that dangle, and the safe common use. A reference is
// another name for an object that must outlive it: a parameter's reference
// names the caller's object, which does, while a local ends with its call.

#include <iostream>
#include <string>

// word names the caller's string: nothing is copied, and const forbids changes.
std::size_t length_of(const std::string &word) { return word.size(); }

// Its result is one of the caller's ints, so it outlives the call.
int &larger(int &a, int &b)
{
    if (a > b) {
        return a;
    }
    return b;
}

int main()
{
    std::string name = "ABCD";
    std::cout << length_of(name) << std::endl;
    int x = 1;
    int y = 2;
    larger(x, y) = 5; // larger names y, so y becomes 5
    std::cout << y << std::endl;
    return 0;
}
