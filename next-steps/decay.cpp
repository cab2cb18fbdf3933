// Next step: arrays passed to functions. An array parameter is a pointer to
// the first element, so the function cannot know the length: pass it too.

#include <cstddef>
#include <iostream>
#include <iterator>

// a is a const int *, whatever the call passed; n says how many ints it has.
int sum(const int *a, std::size_t n)
{
    int total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        total += a[i];
    }
    return total;
}

int main()
{
    int a[4] = {10, 20, 30, 40};
    std::cout << sizeof a << std::endl;     // the whole array: four ints
    std::cout << std::size(a) << std::endl; // its length, known here only
    std::cout << sum(a, std::size(a)) << std::endl; // a becomes &a[0]
    return 0;
}
