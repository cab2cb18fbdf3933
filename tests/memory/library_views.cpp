// A string_view of a string, a shared_ptr and its copy, and a std::map,
// which is shown as text.
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

int main()
{
    std::string word = "pointer";
    std::string_view part = std::string_view(word).substr(2, 3);
    std::shared_ptr<int> first = std::make_shared<int>(5);
    std::shared_ptr<int> second = first;
    std::map<int, int> squares = {{1, 1}, {2, 4}};
    std::cout << part << " " << *second << " " << squares[2] << std::endl;
    return 0;
}
