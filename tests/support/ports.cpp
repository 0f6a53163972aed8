/*
 * Binds loopback sockets to ports the kernel picks, then either listens without answering or gives
 * the port up so that a connect is refused.
 */
#include "support/ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zarn::test {
namespace {

// A socket bound to a free port of 127.0.0.1; the port through `port`.
int boundSocket(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

SilentPort::SilentPort() {
    fd_ = boundSocket(port_);
    listen(fd_, 16);
    // Non-blocking, so that the accept loop in connectionsTaken() ends when the backlog is empty
    // instead of waiting for another client.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

SilentPort::~SilentPort() { close(fd_); }

int SilentPort::connectionsTaken() {
    for (int client; (client = accept(fd_, nullptr, nullptr)) >= 0;) {
        close(client);
        ++taken_;
    }
    return taken_;
}

int closedPort() {
    int port = 0;
    close(boundSocket(port));
    return port;
}

}  // namespace zarn::test
