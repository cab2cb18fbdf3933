// One past an array's end can be where the next object starts: a pointer of
// the array's element type there is past the array's end, not at that object.
#include <iostream>

struct Box {
    int cells[2];
    int *after;
};

int main()
{
    int a[4] = {1, 2, 3, 4};
    int *end = a + 4;
    int **at_end = &end;
    Box box = {{5, 6}, nullptr};
    box.after = box.cells + 2;
    int **at_after = &box.after;
    std::cout << (end - a) << ' ' << (*at_end == end) << ' ' << (*at_after - box.cells)
              << std::endl;
    return 0;
}
