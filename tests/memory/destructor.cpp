// A class whose constructor makes a block and whose destructor deletes it,
// run as the object's block ends.
#include <iostream>

struct Box {
    int *data;
    Box() : data(new int(4)) {}
    ~Box()
    {
        delete data;
    }
};

int main()
{
    {
        Box b;
        std::cout << *b.data << std::endl;
    }
    std::cout << "done" << std::endl;
    return 0;
}
