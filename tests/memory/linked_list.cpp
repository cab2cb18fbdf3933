// A linked list of three nodes built on the heap, walked and freed.
#include <iostream>

struct Node {
    int value;
    Node *next;
};

int main()
{
    Node *head = nullptr;
    for (int i = 3; i >= 1; i--) {
        head = new Node{i, head};
    }
    for (Node *n = head; n != nullptr; n = n->next) {
        std::cout << n->value << std::endl;
    }
    while (head != nullptr) {
        Node *next = head->next;
        delete head;
        head = next;
    }
    return 0;
}
