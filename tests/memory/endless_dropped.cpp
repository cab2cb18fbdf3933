// An endless loop with code after it, which GCC drops even at -O0: x has no
// storage, in a build that is not optimised.
int main()
{
    while (true) {
    }
    int x = 3;
    return x;
}
