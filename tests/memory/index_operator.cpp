// An index computed by an operator of the program's own, which counts its calls:
// the tracer reading the line's index never calls it.
#include <iostream>

struct Step {
    int n;
};

int calls = 0;

int operator+(Step s, int k)
{
    calls++;
    return s.n + k;
}

int main()
{
    int a[3] = {1, 2, 3};
    Step s{1};
    int got = a[s + 1];
    std::cout << got << ' ' << calls << '\n';
    return 0;
}
