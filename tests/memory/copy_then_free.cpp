// A shallow copy that ends first: its destructor frees the block the
// original still holds, which then reads it and frees it again.
#include <iostream>

struct Counter {
    int *count;
    Counter() : count(new int(0)) {}
    ~Counter() { delete count; }
};

int main()
{
    Counter first;
    {
        Counter second = first;
        *second.count = 4;
    }
    std::cout << *first.count << std::endl;
    return 0;
}
