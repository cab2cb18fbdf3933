// A pointer with static storage, global or static local, starts null even
// when declared with no value; only a local one's value is indeterminate.
// Exits 0 when both are null.
int *global;

int main()
{
    static int *kept;
    return global == nullptr && kept == nullptr ? 0 : 1;
}
