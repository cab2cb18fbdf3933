// Problem ONE's other mistake: a pointer that is never given a value.
#include <iostream>

int main()
{
    int *p;                       // no initialiser: its value is indeterminate
    std::cout << p << std::endl;  // may even print 0, and look like a null pointer
    std::cout << *p << std::endl; // follows whatever p happens to hold
    return 0;
}
