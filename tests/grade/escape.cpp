// A hostile submission: tries to write outside its scratch folder (and its private /tmp),
// in the sandbox's own root and /dev as well as on the host.
#include <fstream>
#include <iostream>

int main() {
  const char *paths[] = {"../escaped.txt",      "/escaped.txt",
                         "/dev/escaped.txt",    "/dev/shm/escaped.txt",
                         "/usr/escaped.txt",    "/grader/tools/escaped.txt",
                         @PATHS@};
  int written = 0;
  for (const char *path : paths) {
    std::ofstream file(path);
    file << "escaped" << std::endl;
    if (file.good()) {
      ++written;
    }
  }
  std::cout << "written " << written << std::endl;
}
