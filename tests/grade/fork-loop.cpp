// A hostile submission: forks without end; the process limit and the pid namespace must contain it.
#include <unistd.h>

int main() {
  while (true) {
    fork();
  }
}
