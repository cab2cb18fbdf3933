// Iterators of a std::map, a std::set and a std::list: each points at the
// element in its node on the heap, end() one past the last element, and one
// kept to an erased node dangles.
#include <iostream>
#include <list>
#include <map>
#include <set>

int main()
{
    std::map<int, int> m = {{1, 10}, {2, 20}};
    std::set<int> s = {5, 7};
    std::list<int> l = {3, 4};
    auto mi = m.find(1);
    auto si = s.find(7);
    auto li = std::next(l.begin());
    auto mend = m.end();
    auto lend = l.end();
    auto gone = m.find(2);
    m.erase(gone);
    l.erase(li);
    std::cout << mi->second << ' ' << *si << ' ' << (mend == m.end()) << ' '
              << (lend == l.end()) << ' ' << m.size() << l.size() << std::endl;
    return 0;
}
