// A hostile submission: forks without end; the process limit and the pid namespace must
// contain it. Each process pauses between forks, so that the run spends its time limit
// forking rather than burning every core.
#include <unistd.h>

int main() {
  while (true) {
    fork();
    usleep(1000);
  }
}
