// Next step: null pointers. nullptr points at nothing, and a pointer that may
// be null is checked before it is followed.

#include <iostream>

// Prints the int that p points at, or says that there is none: p may be null.
void show(const int *p)
{
    if (p != nullptr) {
        std::cout << *p << std::endl;
    } else {
        std::cout << "nothing to show" << std::endl;
    }
}

int main()
{
    int x = 5;
    int *p = nullptr; // points at nothing, for now
    show(p);
    p = &x;
    show(p);
    std::cout << (p != nullptr) << std::endl; // a comparison prints as 1 or 0
    return 0;
}
