// Next step: a class that owns a raw pointer. The copies the compiler writes
// copy the pointer, not the int, and two destructors then delete one block;
// the rule of three: a class that needs its own destructor needs its own copy
// constructor and copy assignment too.

#include <iostream>

struct Box {
    int *p;
    explicit Box(int value) : p(new int(value)) {}
    Box(const Box &other) : p(new int(*other.p)) {} // an int of its own
    Box &operator=(const Box &other)
    {
        *p = *other.p; // keeps its own int, and copies the value
        return *this;
    }
    ~Box() { delete p; }
};

int main()
{
    Box a(5);
    Box b = a; // the copy constructor: b gets an int of its own
    *b.p = 6;
    std::cout << *a.p << std::endl;
    std::cout << *b.p << std::endl;
    Box c(7);
    c = a; // the copy assignment: c keeps its int, and it holds 5
    std::cout << *c.p << std::endl;
    return 0;
}
