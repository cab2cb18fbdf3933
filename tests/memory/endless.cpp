// A loop that never ends, a line at a time.
int main()
{
    int i = 0;
    while (true) {
        i = i + 1;
        i = i - 1;
    }
}
