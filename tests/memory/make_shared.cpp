// make_shared: one block holds the owners' counts and the object. A second
// owner and a weak_ptr count; the block is freed at the closing brace that
// ends its last owner, after the struct's own destructor has run.
#include <iostream>
#include <memory>
#include <string>

struct Named {
    std::string name;
    int x;
};

int main()
{
    {
        std::shared_ptr<Named> first = std::make_shared<Named>(Named{"ab", 3});
        std::weak_ptr<Named> watcher = first;
        std::shared_ptr<Named> second = first;
        first.reset();
        std::cout << second->x << ' ' << second.use_count() << std::endl;
    }
    std::cout << "done" << std::endl;
    return 0;
}
