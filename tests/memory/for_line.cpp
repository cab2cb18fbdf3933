// An array indexed by a loop's variable on the for line itself: the index is
// read only once the loop has set it.
#include <iostream>

void show(int value)
{
    std::cout << value << ' ';
}

int main()
{
    int a[4] = {3, 1, 4, 1};
    int total = 0;
    for (int i = 0; i < 4; i++) total += a[i];
    for (int i = 3; i >= 0; i--) show(a[i]);
    std::cout << total << std::endl;
    return 0;
}
