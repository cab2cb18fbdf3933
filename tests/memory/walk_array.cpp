// A pointer walking an array, cell by cell, to one past its end.
#include <iostream>

int main()
{
    int a[3] = {10, 20, 30};
    int *p = a;
    int sum = 0;
    while (p != a + 3) {
        sum += *p;
        p++;
    }
    std::cout << sum << std::endl;
    return 0;
}
