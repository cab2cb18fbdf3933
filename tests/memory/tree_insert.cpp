// A recursive insert into a binary tree: each node is made by a new
// expression and returned, and only then stored.
#include <iostream>

struct Node {
    int key;
    Node *left;
    Node *right;
};

Node *insert(Node *root, int key)
{
    if (root == nullptr) {
        return new Node{key, nullptr, nullptr};
    }
    if (key < root->key) {
        root->left = insert(root->left, key);
    } else {
        root->right = insert(root->right, key);
    }
    return root;
}

int main()
{
    Node *root = nullptr;
    root = insert(root, 50);
    root = insert(root, 70);
    std::cout << root->right->key << std::endl;
    delete root->right;
    delete root;
    return 0;
}
