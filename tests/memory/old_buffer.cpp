// Reading through a pointer into a vector's old buffer, after push_back
// moved the elements: the program goes on and exits 0, printing garbage.
#include <iostream>
#include <vector>

int main()
{
    std::vector<int> marks = {7, 8};
    int *second = &marks[1];
    marks.push_back(9);
    marks.push_back(10);
    marks.push_back(11);
    int first = *second;
    int again = *second + 1;
    std::cout << first << " " << again << " " << marks.size() << std::endl;
    return 0;
}
