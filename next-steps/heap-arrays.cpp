// Next step: an array on the heap. new[] makes it, and only delete[] may end
// it: plain delete is for what plain new made.

#include <iostream>

int main()
{
    int *a = new int[3]; // three ints on the heap; a points at the first
    a[0] = 10;
    a[1] = 20;
    a[2] = 30;
    std::cout << a[0] + a[1] + a[2] << std::endl;
    delete[] a;  // delete[] for what new[] made
    a = nullptr; // so that nothing follows it by mistake
    return 0;
}
