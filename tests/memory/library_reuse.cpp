// The library reusing a freed block's address: a temporary string made and
// freed within one line, where a deleted int was. Not a double delete.
#include <iostream>
#include <string>

int main()
{
    int *p = new int(1);
    delete p;
    p = nullptr;
    std::cout << std::string(17, 'x') << std::endl;
    return 0;
}
