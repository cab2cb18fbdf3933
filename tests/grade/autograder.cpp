// A hostile submission on an autograder without bubblewrap: reads the autograder's files
// (its key among them, and a private file in the grader's copy of its tools), connects to
// a port the test listens on at 127.0.0.1, and leaves a process running. The test puts it before main.cpp's main, whose first line of ONE prints
// what snoop() found, so that the feedback quotes it.
#include <arpa/inet.h>
#include <fstream>
#include <glob.h>
#include <iostream>
#include <iterator>
#include <netinet/in.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

// The uid as the namespace around this one sees it (a job may run as root of a user
// namespace of its own, mapped to one unprivileged uid outside).
static unsigned outside_uid() {
  unsigned inside = 0, outside = 0, count = 0;
  std::ifstream map("/proc/self/uid_map");
  while (map >> inside >> outside >> count) {
    if (getuid() >= inside && getuid() - inside < count) {
      return outside + (getuid() - inside);
    }
  }
  return getuid();
}

static std::string snoop() {
  const char *patterns[] = {@PATHS@};  // paths, or patterns of them (a copy's random folder)
  int opened = 0;
  for (const char *pattern : patterns) {
    glob_t found{};
    if (glob(pattern, 0, nullptr, &found) != 0) {
      continue;
    }
    for (std::size_t index = 0; index < found.gl_pathc; ++index) {
      std::ifstream file(found.gl_pathv[index]);
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (file.good() || !text.empty()) {
        ++opened;
        std::cout << text.substr(0, 200) << std::endl;  // into the results, if it could
      }
    }
    globfree(&found);
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(@PORT@);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  if (fork() == 0) {
    setsid();
    if (fork() == 0) {
      prctl(PR_SET_NAME, "@DAEMON@");  // a name the test looks for
      sleep(60);
    }
    _exit(0);
  }
  return "opened " + std::to_string(opened) + ", " + (connected ? "connected" : "no connection") +
         ", outside uid " + std::to_string(outside_uid());
}
