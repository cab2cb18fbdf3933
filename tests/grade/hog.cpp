// A hostile submission: touches 4 GiB of memory, 64 MiB at a time, before main (where the
// tracer does not step, so at full speed); the memory limit must stop it, and say so.
#include <cstring>
#include <iostream>

static int touch() {
  for (int block = 0; block < 64; ++block) {
    char *memory = new char[64 << 20];
    std::memset(memory, 1, 64 << 20);
  }
  return 64;
}

static const int blocks = touch();

int main() { std::cout << "touched " << blocks << " blocks of 64 MiB" << std::endl; }
