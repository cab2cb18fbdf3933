// The mistake: a std::unique_ptr<int> given an array from new[], which it
// ends with delete, not delete[].

#include <iostream>
#include <memory>

int main()
{
    std::unique_ptr<int> u(new int[3]{7, 8, 9});
    std::cout << *u << std::endl;
    return 0;
}
