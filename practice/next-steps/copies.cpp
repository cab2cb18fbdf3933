// Next steps, the worksheet on a class that owns a raw pointer: write Box's
// copy constructor and copy assignment, then check it with
// tools/check-practice practice/next-steps/copies.cpp (see
// next-steps/copies.cpp).

#include <iostream>

struct Box {
    int *p;
    explicit Box(int value) : p(new int(value)) {}
    // Write the copy constructor, Box(const Box &other): give p an int of
    // its own on the heap, holding the int other.p points at.
    // Write the copy assignment, Box &operator=(const Box &other): keep p's
    // own int, store in it the int other.p points at, and return *this.
    ~Box() { delete p; }
};

int main()
{
    // End every line you print with std::endl.
    Box a(5);
    Box b = a;
    *b.p = 6;
    std::cout << *a.p << std::endl;
    std::cout << *b.p << std::endl;
    Box c(7);
    c = a;
    std::cout << *c.p << std::endl;
    return 0;
}
