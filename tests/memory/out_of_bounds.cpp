// Writing and reading one past an array's end, through an index and through
// a pointer into it: a neighbour is changed, and the run goes on.
#include <iostream>

int main()
{
    int a[5] = {1, 2, 3, 4, 5};
    int after = 7;
    int i = 5;
    a[i] = 0;
    int got = a[i];
    int *p = &a[2];
    p[3] = 9;
    std::cout << after << " " << got << std::endl;
    return 0;
}
