// The mistake: a class that owns a raw pointer, with a destructor and the
// copy the compiler writes, which copies the pointer: both delete one int.

#include <iostream>

struct Box {
    int *p;
    explicit Box(int value) : p(new int(value)) {}
    ~Box() { delete p; }
};

int main()
{
    Box a(5);
    Box b = a; // b.p is a.p: one int, two owners
    std::cout << *b.p << std::endl;
    return 0;
}
