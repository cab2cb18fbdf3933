// A recursion: one frame per call of fact.
#include <iostream>

int fact(int n)
{
    if (n <= 1) {
        return 1;
    }
    return n * fact(n - 1);
}

int main()
{
    int f = fact(3);
    std::cout << f << std::endl;
    return 0;
}
