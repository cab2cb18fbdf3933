// A linked list of unique_ptrs: each node owns the next, and the list is
// freed, node by node, when its head ends.
#include <iostream>
#include <memory>

struct Node {
    int value;
    std::unique_ptr<Node> next;
};

int main()
{
    {
        std::unique_ptr<Node> head = std::make_unique<Node>();
        head->value = 1;
        head->next = std::make_unique<Node>();
        head->next->value = 2;
        std::cout << head->value + head->next->value << std::endl;
    }
    std::cout << "freed" << std::endl;
    return 0;
}
