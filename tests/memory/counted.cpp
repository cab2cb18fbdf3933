// A class whose constructor and destructor keep a count of the live objects,
// in a static member.
#include <iostream>

class Counted {
public:
    Counted() { ++live; }
    ~Counted() { --live; }
    static int live;
};

int Counted::live = 0;

int main()
{
    Counted a;
    {
        Counted b;
        std::cout << Counted::live << std::endl;
    }
    std::cout << Counted::live << std::endl;
    return 0;
}
