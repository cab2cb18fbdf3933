// A list of two nodes that main never frees: once the program ends, both
// are lost, though head pointed at the first to the last line.
#include <iostream>

struct Node {
    int value;
    Node *next;
};

int main()
{
    Node *head = new Node{1, nullptr};
    head->next = new Node{2, nullptr};
    std::cout << head->value + head->next->value << std::endl;
    return 0;
}
