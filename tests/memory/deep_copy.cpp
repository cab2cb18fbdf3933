// A class that owns memory, with a copy constructor that copies the block:
// two blocks, each deleted once.
#include <iostream>

struct Buffer {
    int *data;
    Buffer() : data(new int(1)) {}
    Buffer(const Buffer &other) : data(new int(*other.data)) {}
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer()
    {
        delete data;
    }
};

int main()
{
    Buffer a;
    Buffer b = a;
    *b.data = 2;
    std::cout << *a.data << *b.data << std::endl;
    return 0;
}
