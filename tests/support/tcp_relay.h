// A TCP relay for end-to-end tests: listens on a loopback address (127.0.0.1
// or ::1) and carries each connection to a port of 127.0.0.1. A test can cut
// every connection it carries, as a network that drops them, and stop
// listening, as a server that went away.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn::test {

class TcpRelay {
public:
    TcpRelay(const std::string& listenHost, int targetPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    bool listening() const { return port_ > 0; }
    int port() const { return port_; }
    // "127.0.0.1:PORT" or "[::1]:PORT".
    std::string address() const;
    // How many connections it accepted so far.
    int accepted() const { return accepted_.load(); }

    // Ends every connection carried so far, on both sides.
    void dropAll();
    // Closes the listening socket: new connections are refused.
    void stopListening();

private:
    void acceptLoop();
    void carry(int client);

    std::string host_;
    int targetPort_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<int> open_;  // every descriptor of a carried connection
    std::thread acceptor_;
    std::vector<std::thread> carriers_;
};

}  // namespace zarn::test
