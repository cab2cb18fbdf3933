// A std::map and a std::set: each element in a node of its own on the heap,
// in key order. Erasing frees the node; a pointer kept into it dangles.
#include <iostream>
#include <map>
#include <set>
#include <string>

int main()
{
    std::map<std::string, int> ages = {{"bo", 7}, {"al", 9}, {"cy", 5}};
    std::set<int> seen = {4, 1, 3, 2};
    [[maybe_unused]] int *bos = &ages["bo"];
    ages.erase("bo");
    seen.erase(3);
    std::cout << ages.size() << ' ' << seen.size() << ' ' << *seen.begin() << std::endl;
    return 0;
}
