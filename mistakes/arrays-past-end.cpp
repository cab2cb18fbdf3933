// The arrays step's mistake: a loop that reads one past the end of an array.
#include <iostream>

int main()
{
    int a[4] = {10, 20, 30, 40};
    int sum = 0;
    for (int i = 0; i <= 4; ++i) { // <= reads a[4], which does not exist
        sum += a[i];
    }
    std::cout << sum << std::endl;
    return 0;
}
