// TCP sockets for the one connection of a run: a name resolved to its IPv6
// and IPv4 addresses, each connected to in turn, and every wait bounded by a
// deadline and ended at once by an interrupt. Non-blocking throughout, so a
// caller can poll the descriptor together with others.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// Why a socket step did not complete.
struct NetFailure {
    enum class Kind { Failed, TimedOut, Cancelled };
    Kind kind = Kind::Failed;
    std::string cause;  // in plain words, for Failed: "connection refused", "host not found"

    static NetFailure failed(std::string cause) { return {Kind::Failed, std::move(cause)}; }
};
using NetErr = std::optional<NetFailure>;

// How long a step may wait, and the check that ends it early.
struct NetDeadline {
    std::chrono::steady_clock::time_point at;
    std::function<bool()> cancelled;
};

// An owned descriptor, closed with the object unless released.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept : fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor on; the object no longer closes it.
    int release();

private:
    int fd_ = -1;
};

// Resolves the host (a name, or an IPv4 or IPv6 address without brackets) and
// connects to its addresses in the resolver's order until one takes the
// connection. Failures: "host not found", "unknown port P", and the first
// address's refusal ("connection refused", "network is unreachable", ...).
NetErr connectTcp(const std::string& host, const std::string& port, const NetDeadline& deadline, Socket& out);

// As connectTcp for a name whose addresses are these numeric ones, in order.
NetErr connectFirst(const std::vector<std::string>& addresses, const std::string& port, const NetDeadline& deadline,
                    Socket& out);

// Waits until the descriptor can be read (or written, with `write`).
NetErr waitUntilReady(int fd, bool write, const NetDeadline& deadline);

// Writes all of the data, waiting as the socket needs.
NetErr sendAll(int fd, std::string_view data, const NetDeadline& deadline);

// Waits for data and returns what arrived without taking it off the socket;
// "connection closed" when the peer closed first.
NetErr peekSome(int fd, std::string& into, const NetDeadline& deadline);

// Takes `size` bytes, already known to be there, off the socket.
NetErr discard(int fd, std::size_t size);

// A connected pair of local stream sockets, both non-blocking (on Windows a
// TCP connection over 127.0.0.1).
NetErr makeSocketPair(Socket& first, Socket& second);

// Sends small writes at once: a handshake's last message and the first
// request go out together rather than waiting for an acknowledgement.
void setNoDelay(int fd);

// The error text of the last failed socket call, in lower case.
std::string lastSocketError();

// POSIX systems only, these two: the transport that carries gRPC's bytes
// through a local pair runs there alone.
// How many bytes the peer has sent on a TCP connection so far (read or not),
// or nullopt where the system does not tell.
std::optional<std::uint64_t> bytesReceived(int fd);
// A second descriptor of the same socket.
Socket duplicate(int fd);

// Ends both directions of the connection for every descriptor of it.
void shutdownBoth(int fd);

}  // namespace zarn
