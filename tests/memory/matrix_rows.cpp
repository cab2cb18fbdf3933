// A two-dimensional array, and a pointer to one of its rows.
#include <iostream>

int main()
{
    int grid[2][3] = {{1, 2, 3}, {4, 5, 6}};
    int (*row)[3] = grid + 1;
    int *cell = &grid[1][2];
    std::cout << (*row)[0] << " " << *cell << std::endl;
    return 0;
}
