// Copying a class that owns memory, with the copy the compiler writes: both
// copies hold one block, and the second destructor deletes it again.
#include <iostream>

struct Buffer {
    int *data;
    Buffer() : data(new int(1)) {}
    ~Buffer()
    {
        delete data;
    }
};

int main()
{
    Buffer a;
    Buffer b = a;
    std::cout << *b.data << std::endl;
    return 0;
}
