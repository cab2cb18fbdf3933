// A loop that never ends, all on one line.
int main()
{
    volatile int i = 0;
    while (true) i = i + 1;
}
