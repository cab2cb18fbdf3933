// strcpy of "Hello, world" (13 bytes, its '\0' counted) into a 6-byte array:
// the copy writes 7 bytes past the array's end.
#include <cstring>
#include <iostream>

int main()
{
    char room[32] = "";
    char small[6];
    std::strcpy(small, "Hello, world");
    std::cout << sizeof small << " " << room[0] << std::endl;
    return 0;
}
