// Following a pointer that was never set: a new node whose next was forgotten.
#include <iostream>

struct Node {
    int value;
    Node *next;
};

int main()
{
    Node *first = new Node;
    first->value = 1;
    std::cout << first->value << std::endl;
    first->next->value = 2;
    delete first;
    return 0;
}
