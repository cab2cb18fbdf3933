// FOUR's block with no [[maybe_unused]]: only the pointers draw a warning,
// since taking &x and &y counts as using x and y.
int main()
{
    double x = 0.0;
    double *p1 = &x;
    int y = 0;
    int *p2 = &y;
    return 0;
}
