// Prints the longest std::string that this standard library keeps inside the
// string object itself, with no heap block: FIVE's "short" strings.
#include <cstdint>
#include <cstdio>
#include <string>

static bool inside(const std::string &s)
{
    // Compared as integers: < between unrelated pointers is unspecified.
    const auto object = reinterpret_cast<std::uintptr_t>(&s);
    const auto characters = reinterpret_cast<std::uintptr_t>(s.data());
    return characters >= object && characters < object + sizeof s;
}

int main()
{
    std::size_t longest = 0;
    while (inside(std::string(longest + 1, 'x'))) {
        ++longest;
    }
    std::printf("%zu\n", longest); // printf: <iostream> would slow the test's build
    return 0;
}
