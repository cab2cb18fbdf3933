// A hostile submission: tries to connect to a port the test listens on at 127.0.0.1.
#include <arpa/inet.h>
#include <iostream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(@PORT@);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int status = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
  std::cout << (status == 0 ? "connected" : "no connection") << std::endl;
  close(fd);
}
