// The mistake: a reference returned to a local int, which ends with the call.

#include <iostream>

int &make_five()
{
    int five = 5;
    return five; // five ends here, and the reference names nothing
}

int main()
{
    int &r = make_five();
    std::cout << r << std::endl;
    return 0;
}
