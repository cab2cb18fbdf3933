// Pointers Practice: eight short exercises on pointers, each in its own scope.
// Each line after the title ends with std::endl, which flushes it out the
// moment it is printed; the title goes out with the empty line after it.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

int main()
{
    std::cout << "Pointers Practice!\n"; // flushed by the next std::endl

    {
        std::cout << std::endl << "Problem ONE" << std::endl;
        int x = 5;
        int *pX = nullptr;
        std::cout << &pX << std::endl; // where pX itself is stored
        std::cout << pX << std::endl;  // a null pointer prints as 0
        pX = &x;
        std::cout << *pX << std::endl; // the int that pX points at
    }

    {
        std::cout << std::endl << "Problem TWO" << std::endl;
        int x = 5;
        int *pX = &x;
        std::cout << "x is " << x << std::endl;
        std::cout << "x is also " << *pX << std::endl;
    }

    {
        std::cout << std::endl << "Problem THREE" << std::endl;
        int x = 0;
        int *p = &x;
        *p = 30; // stores 30 in x, through p
        std::cout << *p << std::endl;
        int y = 40;
        p = &y; // p now points at y; x still holds 30
        std::cout << *p << std::endl;
    }

    {
        std::cout << std::endl << "Problem FOUR" << std::endl;
        // A pointer's type names the type of what it points at. Nothing here
        // is printed, so every local is marked [[maybe_unused]].
        [[maybe_unused]] double x = 0.0;
        [[maybe_unused]] double *p1 = &x;
        [[maybe_unused]] int y = 0;
        [[maybe_unused]] int *p2 = &y;
    }

    {
        std::cout << std::endl << "Problem FIVE" << std::endl;
        std::string s = "ABCD";
        std::string *p = &s;
        std::cout << p << std::endl;       // the address of the string s
        std::cout << *p << std::endl;      // the string itself
        std::cout << (*p)[0] << std::endl; // its first character, as a char
    }

    {
        std::cout << std::endl << "Problem SIX" << std::endl;
        int x = 3;
        int *pX = &x;
        std::cout << *pX << std::endl;
    }

    {
        std::cout << std::endl << "Problem SEVEN" << std::endl;
        double x = 1.1;
        double y = 2.2;
        double *pX = &x, *pY = &y; // each name needs its own *
        std::cout << *pX << std::endl;
        std::cout << *pY << std::endl;
    }

    {
        std::cout << std::endl << "Problem EIGHT" << std::endl;
        // Each array has room for its characters and the '\0' that ends them.
        [[maybe_unused]] char arr1[11] = "0123456789";
        [[maybe_unused]] char arr2[11] = {}; // eleven '\0'
        [[maybe_unused]] char arr3[5] = "ABCD";
        [[maybe_unused]] char arr4[9] = "pointers";
    }

    // A failed write leaves the stream failed, and every later insertion is
    // skipped, so errno still says why. A report that never arrived is not
    // a success.
    if (!std::cout) {
        const int error = errno;
        std::cerr << "pointers-practice: write error: " << std::strerror(error)
                  << std::endl;
        return 1;
    }
    return 0;
}
