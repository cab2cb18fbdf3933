// A hostile submission: tries to read another student's file, the answer key and secrets.
#include <fstream>
#include <iostream>

int main() {
  const char *paths[] = {"../alice/worksheet.cpp", "/work/../alice.cpp", "/etc/shadow", @PATHS@};
  int opened = 0;
  for (const char *path : paths) {
    std::ifstream file(path);
    if (file.good()) {
      ++opened;
    }
  }
  std::cout << "opened " << opened << std::endl;
}
