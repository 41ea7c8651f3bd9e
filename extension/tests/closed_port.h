// closed_port.h - a port of 127.0.0.1 that is bound but never listens, for tests of a
// server that is not there: every connection to it is refused at once.
#ifndef BFILE_TESTS_CLOSED_PORT_H
#define BFILE_TESTS_CLOSED_PORT_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bfile_test {

class ClosedPort {
  public:
    ClosedPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~ClosedPort() { ::close(fd_); }
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;

    // The port, or 0 when none could be bound.
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

} // namespace bfile_test

#endif // BFILE_TESTS_CLOSED_PORT_H
