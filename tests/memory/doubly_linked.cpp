// Two nodes on the stack, linked both ways.
#include <iostream>

struct Node {
    int value;
    Node *prev;
    Node *next;
};

int main()
{
    Node first = {1, nullptr, nullptr};
    Node second = {2, nullptr, nullptr};
    first.next = &second;
    second.prev = &first;
    std::cout << first.next->value << " " << second.prev->value << std::endl;
    return 0;
}
