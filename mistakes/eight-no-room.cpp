/* Problem EIGHT's mistake: no room for the '\0' that ends "ABCD". Written to
   compile as C too, which accepts it: GCC warns only under -Wc++-compat. */
int main()
{
    char arr3[4] = "ABCD";
    return arr3[0] == 'A' ? 0 : 1;
}
