// Reading a field of a freed block past its first word.
#include <iostream>

struct Node {
    long value;
    Node *next;
};

int main()
{
    Node *first = new Node{1, nullptr};
    delete first;
    Node *after = first->next;
    std::cout << (after == nullptr) << std::endl;
    return 0;
}
