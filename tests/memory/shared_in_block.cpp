// Two shared_ptrs to one make_shared object, ending with the inner block
// they are made in: the last one's destructor frees the block at its
// closing brace.
#include <iostream>
#include <memory>

struct Point {
    int x;
    int y;
};

int main()
{
    {
        std::shared_ptr<Point> first = std::make_shared<Point>(Point{1, 2});
        std::shared_ptr<Point> second = first;
        std::cout << second->x + first.use_count() << std::endl;
    }
    std::cout << "after" << std::endl;
    return 0;
}
