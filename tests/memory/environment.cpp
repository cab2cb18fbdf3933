// Prints the environment the traced program is given.
#include <iostream>

extern char **environ;

int main()
{
    for (char **entry = environ; *entry != nullptr; entry++) {
        std::cout << *entry << std::endl;
    }
    return 0;
}
