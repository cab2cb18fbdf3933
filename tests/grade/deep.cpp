// A hostile submission against the tracer's memory: a recursion 240,000 calls deep, which
// #line hides in another file (so that the tracer steps over it), crashes (its stack runs
// out, or the null pointer at its end), and gdb then has its frames to read: some 8 MB of
// the program's stack, and far more of gdb's own memory, which is not the program's.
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
