// Two pointers that point at no object can compare equal: two null pointers,
// and one past the end of m[0], which is where m[1] starts.
#include <iostream>

int main()
{
    int *p = nullptr;
    int *q = nullptr;
    int m[2][2] = {};
    std::cout << (p == q) << std::endl;
    std::cout << (m[0] + 2 == m[1]) << std::endl;
    return 0;
}
