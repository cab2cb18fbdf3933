// What -Wpedantic rejects and what it lets through: a variable-length array,
// which ISO C++ forbids, draws its warning; GNU extensions spelt with double
// underscores, such as __attribute__ and __builtin_expect, do not.
int main(int argc, char **)
{
    int counts[argc]; // a variable-length array: a compiler extension
    counts[0] = 0;
    __attribute__((unused)) int spare = 0;
    return __builtin_expect(counts[0], 0);
}
