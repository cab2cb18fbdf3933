// Next step: the heap. new makes an object that outlives its block, and
// stays until delete; a std::unique_ptr deletes its object by itself.

#include <iostream>
#include <memory>

int main()
{
    int *p = new int(5); // an int on the heap; p holds its address
    std::cout << *p << std::endl;
    *p = 6;
    std::cout << *p << std::endl;
    delete p;    // the int is gone, but p still holds its address
    p = nullptr; // so that nothing follows it by mistake

    std::unique_ptr<int> u = std::make_unique<int>(7);
    std::cout << *u << std::endl;
    return 0;
} // u ends here, and deletes its int
