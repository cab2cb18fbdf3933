// The mistake: erase inside the loop without taking its result, then ++ on
// the iterator it ended, which skips the element moved into its place.

#include <iostream>
#include <vector>

int main()
{
    std::vector<int> v = {1, 2, 4, 5};
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (*it % 2 == 0) {
            v.erase(it); // it is ended, and ++it steps past the 4
        }
    }
    for (int value : v) {
        std::cout << value << std::endl;
    }
    return 0;
}
