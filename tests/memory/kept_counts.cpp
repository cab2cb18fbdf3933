// A function's thread_local and static locals: each is made once and keeps
// its value from call to call, away from the stack.
#include <iostream>

int next()
{
    thread_local int calls = 0;
    static int total = 10;
    calls++;
    total += calls;
    return calls * 100 + total;
}

int main()
{
    std::cout << next() << ' ';
    std::cout << next() << std::endl;
    return 0;
}
