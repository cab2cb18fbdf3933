// A class passed by value: the caller makes the parameter's copy and
// destroys it once the call has returned, so its destructor's this points
// at an object that is still alive.
#include <iostream>

struct Ticket {
    int number;
    ~Ticket()
    {
        std::cout << "done " << number << std::endl;
    }
};

void show(Ticket t)
{
    std::cout << t.number << std::endl;
}

int main()
{
    Ticket first{7};
    show(first);
    return 0;
}
