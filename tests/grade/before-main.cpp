// A hostile submission's end, before main (where the tracer does not step, so at once): a
// static initialiser does what the test puts below, and main.cpp, which follows, never
// runs. How the run ends is all that sets it apart.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

static const int ended = [] {
  @END@
  return 0;
}();
