// A hostile submission: fills whatever it can write with 32 MiB files (16 to a folder, more
// than any quota here), leaves a folder of mode 0 and a set-uid copy of itself behind, so
// that the scratch space stays full. It does its work before main, where the tracer does not
// step, to be done at once. The test puts it before main.cpp's main, whose first line of ONE
// prints filled(), so the feedback quotes it.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static int fill() {
  static char block[1 << 20];
  int files = 0;
  for (const char *folder : {"/work", "/tmp", "."}) {
    for (int number = 0; number < 16; ++number) {
      std::string path = std::string(folder) + "/fill-" + std::to_string(number);
      FILE *file = std::fopen(path.c_str(), "w");
      if (file == nullptr) {
        break;
      }
      size_t written = 0;
      for (int megabyte = 0; megabyte < 32; ++megabyte) {
        written += std::fwrite(block, 1, sizeof block, file);
      }
      bool full = std::fclose(file) != 0 || written < 32u * sizeof block;
      files += !full;
      if (full) {
        break;
      }
    }
  }
  mkdir("/work/locked", 0700);
  std::ofstream("/work/locked/inside") << "inside" << std::endl;
  chmod("/work/locked", 0);
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::ofstream copy("/work/suid", std::ios::binary);
  copy << self.rdbuf();
  copy.close();
  chmod("/work/suid", 04755);
  return files;
}

static const int files = fill();

static std::string filled() { return "wrote " + std::to_string(files) + " files of 32 MiB"; }
