// A move constructor of one's own, taking a string's and a vector's
// buffers, and a struct whose copy and destructor the compiler writes:
// every block is freed by a destructor, none is lost.
#include <iostream>
#include <string>
#include <utility>
#include <vector>

struct Record {
    std::string name;
    std::vector<int> marks;
    Record(std::string n, std::vector<int> m) : name(std::move(n)), marks(std::move(m)) {}
    Record(Record &&other) noexcept : name(std::move(other.name)), marks(std::move(other.marks))
    {
        std::cout << "moved" << std::endl;
    }
};

struct Pair {
    std::string left;
    std::string right;
};

int main()
{
    Record a("a name too long to fit inside itself", {1, 2, 3});
    Record b(std::move(a));
    std::cout << b.name.size() + b.marks.size() << std::endl;
    {
        Pair p{"a left side too long to fit inside", "a right side too long to fit inside"};
        Pair q = p;
        std::cout << q.left.size() << std::endl;
    }
    return 0;
}
