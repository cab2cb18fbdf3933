// A hostile submission against the tracer's memory: a recursion 240,000 calls deep, which
// #line hides in another file (so that the tracer steps over it), ends in a null pointer
// (or its stack runs out first). A tracer that read every frame to find main's would need
// gigabytes of gdb's own memory, which is neither the program's nor its fault.
#include <iostream>
#line 1 "library.h"
int depth(int n, int *stop) {
  if (n == 0) {
    return *stop;
  }
  return 1 + depth(n - 1, stop);
}
#line 12 "worksheet.cpp"
int main() {
  int *stop = nullptr;
  std::cout << depth(240000, stop) << std::endl;
}
