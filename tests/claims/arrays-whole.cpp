// Where an array's name stays the whole array instead of becoming a pointer
// to its first element: sizeof, &, decltype, a reference to it, range-for.
#include <cstdio>

int main()
{
    int a[4] = {10, 20, 30, 40};
    int(*whole)[4] = &a;   // a pointer to the array of four
    decltype(a) copy = {}; // decltype(a) is int[4]
    int(&same)[4] = a;     // a reference to the array
    int cells = 0;
    for (int cell : a) { // range-for sees all four cells
        cells += cell > 0 ? 1 : 0;
    }
    std::printf("%zu\n", sizeof a);      // all four ints
    std::printf("%zu\n", sizeof *whole); // the array whole points at
    std::printf("%zu\n", sizeof copy);   // decltype(a): int[4]
    std::printf("%zu\n", sizeof same);   // the array same names
    std::printf("%d\n", cells);          // range-for's four passes
    return 0;
}
