// The scope rule broken: a pointer kept after its pointee's closing brace.
#include <iostream>

int main()
{
    int *p = nullptr;
    {
        int x = 5;
        p = &x;
    } // x ends here, and p still holds its address
    std::cout << *p << std::endl;
    return 0;
}
