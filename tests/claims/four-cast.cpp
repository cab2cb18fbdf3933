// FOUR's int pointer aimed at a double through a cast: it compiles, as no
// implicit conversion would, but reading *p2 would be undefined behaviour.
int main()
{
    double x = 0.0;
    [[maybe_unused]] int *p2 = reinterpret_cast<int *>(&x);
    return 0;
}
