/*
 * Listens on the addresses of a host that can be bound, all on one port, and passes accepted
 * connections to a gRPC server from a thread of its own. open() fills the socket list and the wake
 * pipe, start() launches the loop that polls both, and stop() writes to the pipe and joins the
 * thread. They belong in that order, as the loop reads the sockets without a lock. When accept
 * fails for a lasting reason, the loop pauses and retries instead of ending.
 */
#include "listener.h"

#include <fcntl.h>
#include <grpcpp/server_posix.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zarn::emu {

namespace {

constexpr int kBacklog = 1024;
constexpr int kRetryMs = 100;

// A listening socket on the address, or -1 with errno set.
int listenOn(const addrinfo& address) {
    int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
    if (fd < 0) return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Without this an IPv6 wildcard socket could claim the port for IPv4 too, and the IPv4 bind to
    // the same port would fail.
    if (address.ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, address.ai_addr, address.ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
        // close() may overwrite errno, so the cause is put back after it.
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

bool outOfDescriptors(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

}  // namespace

Listener::~Listener() {
    // The thread must be gone before its descriptors are closed, or it could poll numbers already
    // reused elsewhere.
    stop();
    for (int fd : sockets_) ::close(fd);
    for (int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
}

Err Listener::open(const std::string& host, int wanted, int* port) {
    std::string name = host;
    // An IPv6 literal such as "[::1]" loses its brackets, which getaddrinfo does not accept.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(name.empty() ? nullptr : name.c_str(), std::to_string(wanted).c_str(), &hints, &found)) {
        return Error("cannot resolve " + host + ": " + ::gai_strerror(rc));
    }
    // With port 0 the first address picks the port and the others take it too.
    *port = wanted;
    for (addrinfo* at = found; at; at = at->ai_next) {
        if (*port != 0) {
            if (at->ai_family == AF_INET) reinterpret_cast<sockaddr_in*>(at->ai_addr)->sin_port = htons(*port);
            if (at->ai_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(at->ai_addr)->sin6_port = htons(*port);
        }
        int fd = listenOn(*at);
        if (fd < 0) continue;
        if (*port == 0) *port = boundPort(fd);
        sockets_.push_back(fd);
    }
    ::freeaddrinfo(found);
    if (sockets_.empty()) return Error("no address of " + host + " could be bound");
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
    return std::nullopt;
}

void Listener::start(grpc::Server* server) {
    thread_ = std::thread([this, server] { acceptLoop(server); });
}

void Listener::stop() {
    // Not started, or already stopped: a second call, such as the destructor's, does nothing.
    if (!thread_.joinable()) return;
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
}

// True when the whole time passed, false when stop() woke it. The byte stays in the pipe unread,
// so whichever poll comes next sees it.
bool Listener::pauseFor(int milliseconds) {
    pollfd wake{wake_[0], POLLIN, 0};
    return ::poll(&wake, 1, milliseconds) == 0;
}

void Listener::acceptLoop(grpc::Server* server) {
    std::vector<pollfd> waits;
    for (int fd : sockets_) waits.push_back({fd, POLLIN, 0});
    // The pipe goes last: the loop tests back() for it and stops short of it when accepting.
    waits.push_back({wake_[0], POLLIN, 0});
    bool paused = false;
    for (;;) {
        // An interrupted poll goes on to the checks below, which must not see the last round's
        // events.
        for (auto& wait : waits) wait.revents = 0;
        if (::poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) return;
        if (waits.back().revents != 0) return;
        for (std::size_t i = 0; i + 1 < waits.size(); ++i) {
            if (waits[i].revents == 0) continue;
            int fd = ::accept4(waits[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                grpc::AddInsecureChannelFromFd(server, fd);
                if (paused) std::fputs("zarn-emulator: accepting connections again\n", stderr);
                paused = false;
                continue;
            }
            int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) continue;
            if (!paused) {
                std::fprintf(stderr, "zarn-emulator: cannot accept connections: %s%s\n", std::strerror(err),
                             outOfDescriptors(err) ? " (trying again once descriptors are free)" : "");
            }
            // poll would report the queued connection again at once, so without the pause the loop
            // would spin; the flag keeps the message to one per outage.
            paused = true;
            // The connection waits in the queue; the listener is tried again later.
            if (!pauseFor(kRetryMs)) return;
        }
    }
}

}  // namespace zarn::emu
