// The heap step's question: moving a std::unique_ptr hands its int over.
#include <iostream>
#include <memory>
#include <utility>

int main()
{
    std::unique_ptr<int> u = std::make_unique<int>(7);
    std::unique_ptr<int> v = std::move(u); // v owns the int now
    std::cout << (u ? "u owns an int" : "u is empty") << std::endl;
    std::cout << *v << std::endl;
    return 0;
}
