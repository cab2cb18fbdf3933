// A std::function holding a lambda whose captures, a string and an int, are
// too big for it to keep inside itself: their copies live in a heap block.
#include <functional>
#include <iostream>
#include <string>

int main()
{
    std::string word = "hi";
    int times = 2;
    std::function<std::string()> repeat = [word, times] {
        std::string out;
        for (int i = 0; i < times; i++) {
            out += word;
        }
        return out;
    };
    std::cout << repeat() << std::endl;
    return 0;
}
