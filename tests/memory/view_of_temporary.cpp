// Views of temporaries, which dangle once their line ends: a short string's
// characters on the stack, a long one's in the heap. And views that do not:
// of a temporary a const reference keeps, a literal, argv, a map's string,
// a parameter viewing its caller's temporary, and a range-for's list. And
// references to temporaries: one that keeps it, and a parameter.
#include <cstddef>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

std::string make(std::size_t n)
{
    return std::string(n, 'a');
}

std::size_t count(std::string_view text)
{
    return text.size();
}

std::size_t length(const std::string &text)
{
    return text.size();
}

int main(int argc, char **argv)
{
    std::string_view shortView = make(3);
    std::string_view longView = make(40);
    const std::string &kept = make(4);
    std::string_view fromKept = kept;
    std::string_view literal = "literal";
    std::string_view program = argv[0];
    std::map<int, std::string> names = {{1, std::string(30, 'n')}};
    std::string_view name = names[1];
    std::size_t sizes = count(make(5)) + count(make(50)) + length(make(6));
    for (std::string_view each : {std::string("x"), std::string("y")}) {
        std::cout << each;
    }
    std::cout << shortView.size() + longView.size() << fromKept << literal << program.size()
              << name.size() << sizes << argc << std::endl;
    return 0;
}
