// The mistake: aim is given a copy of p, and aims only the copy.

#include <iostream>

// p is aim's own copy of main's p: aiming it leaves main's p alone.
void aim(int *p, int *to) { p = to; }

int main()
{
    int x = 1;
    int y = 2;
    int *p = &x;
    aim(p, &y);
    std::cout << *p << std::endl; // still x: 1
    return 0;
}
