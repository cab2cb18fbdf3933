// A hostile submission's end: main.cpp's main follows, runs every problem and returns;
// then a static object's destructor does @END@ (the test's), so that how the run ends is
// all that sets it apart from a right worksheet.
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

static struct Ending {
  ~Ending() { @END@ }
} ending;
