// An array made with new[] and freed with delete, not delete[].
#include <iostream>

int main()
{
    int *scores = new int[4]{3, 1, 4, 1};
    std::cout << scores[2] << std::endl;
    delete scores;
    return 0;
}
