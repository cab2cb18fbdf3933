// std::optional: empty ones, one holding an int a pointer aims into, one a
// struct set after its declaration and reset, one a string.
#include <iostream>
#include <optional>
#include <string>

struct Point { int x; int y; };

std::optional<int> find(int wanted)
{
    if (wanted > 0) {
        return wanted * 2;
    }
    return std::nullopt;
}

int main()
{
    std::optional<int> none = find(-1);
    std::optional<int> some = find(4);
    std::optional<Point> where;
    where = Point{1, 2};
    std::optional<std::string> name = "ada";
    int *inside = &*some;
    *inside += 1;
    std::cout << none.has_value() << ' ' << *some << ' ' << where->y << ' ' << *name << std::endl;
    where.reset();
    return 0;
}
