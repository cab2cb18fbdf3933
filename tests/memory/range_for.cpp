// A std::array's cells, each in turn bound to a range-for's reference.
#include <array>
#include <iostream>

int main()
{
    std::array<int, 3> arr = {2, 4, 6};
    for (int &x : arr) {
        x = x + 1;
    }
    std::cout << arr[0] << arr[1] << arr[2] << std::endl;
    return 0;
}
