/*
 * Linux TCP sockets that never block in a socket call: each operation is tried first, and when the
 * kernel answers that it would have to wait, waitUntilReady polls until the deadline or a cancel.
 * The resolver's list feeds connectOne, one address at a time. Failures travel back as a NetErr,
 * where an empty value means success, and Socket closes its descriptor on every early return.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/text.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/socket_system.h"

namespace zarn {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the cancel check.
constexpr int kSliceMs = 20;

}  // namespace

NetErr resolve(const std::string& host, const std::string& port, AddrInfoList& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int resolved = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    out.reset(found);
    if (resolved == 0) return {};
    // A temporary resolver failure (EAI_AGAIN) is reported in the same words as a name that does
    // not exist.
    if (resolved == EAI_NONAME || resolved == EAI_NODATA || resolved == EAI_FAIL || resolved == EAI_AGAIN ||
        resolved == EAI_ADDRFAMILY)
        return NetFailure::failed("host not found");
    if (resolved == EAI_SERVICE) return NetFailure::failed("unknown port " + port);
    return NetFailure::failed(lowerFirst(gai_strerror(resolved)));
}

// Connects to one address; a failure with the address's own cause.
NetErr connectOne(const addrinfo& at, const NetDeadline& deadline, Socket& out) {
    Socket socket(::socket(at.ai_family, at.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at.ai_protocol));
    if (!socket.valid()) return NetFailure::failed(systemError(errno));
    if (::connect(socket.fd(), at.ai_addr, at.ai_addrlen) != 0) {
        int err = errno;
        if (err != EINPROGRESS) return NetFailure::failed(systemError(err));
        if (auto ended = waitUntilReady(socket.fd(), true, deadline)) return ended;
        // Being writable only means the attempt is over; SO_ERROR tells how it went. It replaces
        // the EINPROGRESS still in err, with 0 for a connection made.
        socklen_t length = sizeof err;
        ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &err, &length);
        if (err != 0) return NetFailure::failed(systemError(err));
    }
    // Reached only on success, so a failed attempt leaves the caller's socket as it was.
    out = std::move(socket);
    return {};
}


Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

// The old descriptor is closed before the new one is taken; without the self check, an object
// assigned to itself would close the descriptor it keeps.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

NetErr waitUntilReady(int fd, bool write, const NetDeadline& deadline) {
    for (;;) {
        if (deadline.cancelled && deadline.cancelled()) return NetFailure{NetFailure::Kind::Cancelled, {}};
        // Rounded down to whole milliseconds, so less than one left is already a time-out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - Clock::now()).count();
        if (left <= 0) return NetFailure{NetFailure::Kind::TimedOut, {}};
        pollfd request{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
        // Sliced so that a cancel is noticed within about 20 ms: with 50 ms left the polls last at
        // most 20, 20 and 10. A signal ends a poll early and leads straight to the next check.
        int ready = ::poll(&request, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
        if (ready > 0) return {};  // errors and hang-ups show in the next call on the socket
        if (ready < 0 && errno != EINTR) return NetFailure::failed(systemError(errno));
    }
}

NetErr sendAll(int fd, std::string_view data, const NetDeadline& deadline) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. The kernel
        // may take only part: of 10 bytes with 4 taken, the last 6 go round again.
        ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            data.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (auto ended = waitUntilReady(fd, true, deadline)) return ended;
            continue;
        }
        return NetFailure::failed(systemError(errno));
    }
    return {};
}

NetErr peekSome(int fd, std::string& into, const NetDeadline& deadline) {
    char buffer[4096];
    for (;;) {
        // Peeked bytes stay queued, so another call sees the same ones from the start until
        // discard removes them. One call returns at most 4096 bytes and replaces what was in the
        // string.
        ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_PEEK);
        if (got > 0) {
            into.assign(buffer, static_cast<std::size_t>(got));
            return {};
        }
        if (got == 0) return NetFailure::failed("connection closed");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return NetFailure::failed(systemError(errno));
        if (auto ended = waitUntilReady(fd, false, deadline)) return ended;
    }
}

NetErr discard(int fd, std::size_t size) {
    char buffer[4096];
    while (size > 0) {
        // Never asks for more than is left, so later bytes stay queued: 5000 go as 4096 and 904.
        // There is no waiting here, so a size beyond what has arrived ends in an error.
        ssize_t got = ::recv(fd, buffer, std::min(size, sizeof buffer), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return NetFailure::failed(got == 0 ? "connection closed" : systemError(errno));
        size -= static_cast<std::size_t>(got);
    }
    return {};
}

NetErr makeSocketPair(Socket& first, Socket& second) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        return NetFailure::failed(systemError(errno));
    first = Socket(fds[0]);
    second = Socket(fds[1]);
    return {};
}

void setNoDelay(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// To be called right after the failed call, before anything else changes errno.
std::string lastSocketError() { return systemError(errno); }

std::optional<std::uint64_t> bytesReceived(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
    // The kernel sets length to what it filled in. An older one with a shorter structure may stop
    // before this field, whose zero would then pass for a real count.
    if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return std::nullopt;
    return info.tcpi_bytes_received;
}

// Both descriptors share one open socket, including its non-blocking mode, and each is closed on
// its own. A failed fcntl gives -1, an invalid Socket.
Socket duplicate(int fd) { return Socket(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

void shutdownBoth(int fd) { ::shutdown(fd, SHUT_RDWR); }

}  // namespace zarn
