// The declarations step's mistake: int *p = &x; read as *p = &x;. In the
// declaration, * makes p a pointer; in the statement, *p is the int.
int main()
{
    int x = 5;
    int *p = nullptr;
    *p = &x; // meant p = &x;
    return 0;
}
