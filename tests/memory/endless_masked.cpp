// A program that blocks SIGINT, which the tracer stops a program with, and
// then waits for ever: it has to be killed.
#include <signal.h>
#include <unistd.h>

int main()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    while (true) sleep(1);
}
