// Next steps, the worksheet on the heap: fill in main, then check it with
// tools/check-practice practice/next-steps/heap.cpp (see next-steps/heap.cpp).

#include <iostream>
#include <memory>

int main()
{
    // End every line you print with std::endl.

    // Make an int holding 5 on the heap with new, keeping its address in a
    // pointer p. Print:
    //   1. the int that p points at
    // Store 6 in it through p, and print:
    //   2. the int that p points at
    // Delete the int, then set p to nullptr.

    // Make a std::unique_ptr<int> u owning an int holding 7, with
    // std::make_unique. Print:
    //   3. the int that u owns
    // Do not delete it: u does that when it ends.

    return 0;
}
