// Erasing inside an iterator loop without taking erase's result: after the
// last element goes, the iterator steps past the end and the loop reads and
// writes past the buffer (the visits count is all that stops it).
#include <iostream>
#include <vector>

int main()
{
    std::vector<int> values = {1, 3, 5, 8};
    int visits = 0;
    for (auto it = values.begin(); it != values.end() && visits < 5; ++it, ++visits) {
        if (*it == 8)
            values.erase(it);
        *it += 10;
    }
    std::cout << values.size() << " " << values[0] << std::endl;
    return 0;
}
