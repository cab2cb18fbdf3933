// Structs with a reference member: another name for a local, kept inside a
// stack object and inside a heap block, and one left naming a local of an
// inner block that has ended.
#include <iostream>

struct Counter {
    int &total;
    int step;
};

int main()
{
    int sum = 0;
    Counter counter{sum, 2};
    counter.total += counter.step;
    Counter *kept = nullptr;
    {
        int inner = 7;
        kept = new Counter{inner, 1};
        kept->total += kept->step;
    }
    std::cout << sum << ' ' << kept->step << std::endl;
    delete kept;
    return 0;
}
