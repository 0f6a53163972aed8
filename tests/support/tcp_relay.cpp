/*
 * Accepts connections on one thread and gives each its own carrier thread, which copies one
 * direction itself and starts a helper for the other. The sockets of carried connections gather in
 * open_ under mutex_. They are ended with shutdown, which wakes blocked reads, and closed in the
 * destructor once the threads are joined, so no running thread can meet a reused descriptor
 * number.
 */
#include "support/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace zarn::test {
namespace {

// At end of stream only the target's write side is shut, so a response can still flow back after
// the request has ended.
void pipeBytes(int from, int to) {
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got <= 0) break;
        ssize_t sent = 0;
        while (sent < got) {
            // MSG_NOSIGNAL makes a send to a closed peer fail here; SIGPIPE would otherwise end
            // the test process.
            ssize_t put = ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
            if (put <= 0) return;
            sent += put;
        }
    }
    ::shutdown(to, SHUT_WR);
}

}  // namespace

TcpRelay::TcpRelay(const std::string& listenHost, int targetPort) : host_(listenHost), targetPort_(targetPort) {
    bool ipv6 = listenHost.find(':') != std::string::npos;
    listener_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
        addr->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, listenHost.c_str(), &addr->sin6_addr);
        length = sizeof *addr;
    } else {
        auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
        addr->sin_family = AF_INET;
        ::inet_pton(AF_INET, listenHost.c_str(), &addr->sin_addr);
        length = sizeof *addr;
    }
    // The port left at zero asks the system for a free one, which getsockname reports. On failure
    // port_ stays 0 and no thread starts.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return;
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TcpRelay::~TcpRelay() {
    // With the acceptor gone carriers_ cannot grow; dropAll must then wake the carriers before
    // they are joined.
    stopListening();
    dropAll();
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& carrier : carriers_) carrier.join();
    std::lock_guard lock(mutex_);
    for (int fd : open_) ::close(fd);
}

std::string TcpRelay::address() const {
    bool ipv6 = host_.find(':') != std::string::npos;
    return (ipv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void TcpRelay::dropAll() {
    std::lock_guard lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
}

void TcpRelay::stopListening() {
    if (stopping_.exchange(true)) return;
    // acceptLoop polls listener_, so it has to end before the descriptor is closed.
    if (acceptor_.joinable()) acceptor_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

void TcpRelay::acceptLoop() {
    while (!stopping_) {
        pollfd request{listener_, POLLIN, 0};
        // The 20 ms time-out bounds how long a stop request goes unnoticed.
        if (::poll(&request, 1, 20) <= 0) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++accepted_;
        std::lock_guard lock(mutex_);
        open_.push_back(client);
        carriers_.emplace_back([this, client] { carry(client); });
    }
}

void TcpRelay::carry(int client) {
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(targetPort_));
    // The failed server socket was not yet in open_, so it is closed here; the client is, and
    // waits for the destructor.
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::shutdown(client, SHUT_RDWR);
        ::close(server);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        open_.push_back(server);
    }
    std::thread upward([client, server] { pipeBytes(client, server); });
    pipeBytes(server, client);
    upward.join();
}

}  // namespace zarn::test
