// The heap arrays step's mistake: plain delete on what new[] made.
#include <iostream>

int main()
{
    int *a = new int[3];
    a[0] = 10;
    std::cout << a[0] << std::endl;
    delete a; // meant delete[] a;
    return 0;
}
