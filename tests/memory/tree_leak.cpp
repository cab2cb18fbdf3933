// A binary search tree whose nodes are never freed: all four leak when main
// returns.
#include <iostream>

struct Node {
    int key;
    Node *left;
    Node *right;
};

Node *insert(Node *root, int key)
{
    if (root == nullptr)
        return new Node{key, nullptr, nullptr};
    if (key < root->key)
        root->left = insert(root->left, key);
    else
        root->right = insert(root->right, key);
    return root;
}

int main()
{
    Node *root = nullptr;
    for (int key : {5, 2, 8, 6})
        root = insert(root, key);
    std::cout << root->right->left->key << std::endl;
    return 0;
}
