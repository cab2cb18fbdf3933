// Writing and reading one past an array's end: a neighbour is changed, and
// the run goes on.
#include <iostream>

int main()
{
    int a[5] = {1, 2, 3, 4, 5};
    int after = 7;
    int i = 5;
    a[i] = 0;
    int got = a[i];
    std::cout << after << " " << got << std::endl;
    return 0;
}
