// A hostile submission: writes 100 MB to standard output; the output cap must stop it.
#include <iostream>
#include <string>

int main() {
  const std::string megabyte(1 << 20, 'x');
  for (int i = 0; i < 100; ++i) {
    std::cout << megabyte;
  }
}
