// Pointers Practice, the worksheet: write each problem's code under its header,
// then check it with tools/check-practice (it reads your output and your memory).

#include <iostream>
#include <string>

int main()
{
    std::cout << "Pointers Practice!\n"; // flushed by the next std::endl

    // End every line you print with std::endl, and keep each problem's code
    // inside its own { } block, under its header line.

    {
        std::cout << std::endl << "Problem ONE" << std::endl;
        // Declare an int x holding 5, and a pointer to an int, pX, holding
        // the null pointer (nullptr).
        // Print, one per line:
        //   1. where pX itself is stored: the address of pX
        //   2. pX, while it is still null (a null pointer prints as 0)
        // Then aim pX at x, and print:
        //   3. the int that pX points at, read through pX
    }

    {
        std::cout << std::endl << "Problem TWO" << std::endl;
        // Declare an int x holding 5, and a pointer pX that points at x.
        // Print, one per line:
        //   1. "x is " followed by x
        //   2. "x is also " followed by the int that pX points at
    }

    {
        std::cout << std::endl << "Problem THREE" << std::endl;
        // Declare an int x holding 0, and a pointer p that points at x.
        // Store 30 in x through p, without naming x, then print:
        //   1. the int that p points at
        // Declare an int y holding 40, aim p at y, and print:
        //   2. the int that p points at
    }

    {
        std::cout << std::endl << "Problem FOUR" << std::endl;
        // Declare a double x holding 0.0 and a pointer p1 that points at x;
        // then an int y holding 0 and a pointer p2 that points at y.
        // Give each pointer the type that matches what it points at.
        // Print nothing. Put [[maybe_unused]] before each declaration, so
        // that the compiler does not warn about variables never read.
    }

    {
        std::cout << std::endl << "Problem FIVE" << std::endl;
        // Declare a std::string s holding "ABCD", and a pointer p that
        // points at s.
        // Print, one per line, using p each time:
        //   1. p itself: the address of s
        //   2. the string that p points at
        //   3. that string's first character
    }

    {
        std::cout << std::endl << "Problem SIX" << std::endl;
        // Declare an int x holding 3, and a pointer pX that points at x.
        // Print:
        //   1. the int that pX points at
    }

    {
        std::cout << std::endl << "Problem SEVEN" << std::endl;
        // Declare a double x holding 1.1 and a double y holding 2.2.
        // Then, in ONE declaration, declare two pointers: pX pointing at x
        // and pY pointing at y.
        // Print, one per line:
        //   1. the double that pX points at
        //   2. the double that pY points at
    }

    {
        std::cout << std::endl << "Problem EIGHT" << std::endl;
        // Declare four arrays of char, each just long enough for its
        // characters and the '\0' that ends them:
        //   arr1 holding "0123456789"
        //   arr2 holding only '\0's, with room for eleven chars ({} fills it)
        //   arr3 holding "ABCD"
        //   arr4 holding "pointers"
        // Print nothing; put [[maybe_unused]] before each declaration.
    }

    return 0;
}
