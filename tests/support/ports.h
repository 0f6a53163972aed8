// Ports on 127.0.0.1 for connection tests: one that takes connections and
// never answers, and one that nothing listens on.
#pragma once

#include <string>

namespace zarn::test {

// Takes connections (the kernel completes them on the backlog) and never
// answers: a handshake waits until the client gives up.
class SilentPort {
public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // How many connections clients opened so far (each is taken and closed).
    int connectionsTaken();

private:
    int fd_ = -1;
    int port_ = 0;
    int taken_ = 0;
};

// A port on 127.0.0.1 that nothing listens on: a connect is refused.
int closedPort();

}  // namespace zarn::test
