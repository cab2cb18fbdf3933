// Next step: arrays and pointers. An array's name becomes a pointer to its
// first element, and a pointer into an array moves one element at a time.

#include <iostream>

int main()
{
    int a[4] = {10, 20, 30, 40};
    int *p = a;                         // the same as &a[0]
    std::cout << *p << std::endl;       // a[0]
    std::cout << *(p + 1) << std::endl; // the next int, not the next byte
    std::cout << p[2] << std::endl;     // p[2] means *(p + 2)

    // One past the end may be pointed at and compared, never read.
    int *end = a + 4;
    int sum = 0;
    for (int *q = a; q != end; ++q) {
        sum += *q;
    }
    std::cout << sum << std::endl;

    // Printed, an int array's name is an address, as in ONE and FIVE, but
    // a char array's name is taken as text and printed up to its '\0'.
    char word[5] = "ABCD";
    std::cout << a << std::endl;
    std::cout << word << std::endl;
    return 0;
}
