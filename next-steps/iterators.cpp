// Next step: iterators are pointers too. erase ends the element an iterator
// points at and moves the ones after it down: take the iterator erase
// returns, at the element after the one erased, and step on only otherwise.

#include <iostream>
#include <vector>

int main()
{
    std::vector<int> v = {1, 2, 4, 5};
    for (auto it = v.begin(); it != v.end();) {
        if (*it % 2 == 0) {
            it = v.erase(it); // it points at the next element, moved down
        } else {
            ++it;
        }
    }
    for (int value : v) {
        std::cout << value << std::endl;
    }
    return 0;
}
