// Connecting the one connection of a run: the addresses of a name in turn
// (a refusing IPv6 loopback before a listening IPv4 one), the first address's
// cause when none takes it, names that do not resolve, and the deadline and
// interrupt of a wait.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "platform/socket.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// A listening socket on a loopback address (IPv4 or IPv6) of the system's choosing.
class Listener {
public:
    explicit Listener(bool ipv6, int backlog = 16, int port = 0) {
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        sockaddr_storage storage{};
        socklen_t length;
        if (ipv6) {
            auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
            addr->sin6_family = AF_INET6;
            addr->sin6_addr = in6addr_loopback;
            addr->sin6_port = htons(static_cast<uint16_t>(port));
            length = sizeof *addr;
        } else {
            auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
            addr->sin_family = AF_INET;
            addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr->sin_port = htons(static_cast<uint16_t>(port));
            length = sizeof *addr;
        }
        ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length);
        ::listen(fd_, backlog);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::string port() const { return std::to_string(port_); }
    int portNumber() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The limit becomes a fixed point in time at this call, so every wait needs a new one. The empty
// second member means there is no cancel check.
NetDeadline within(std::chrono::milliseconds limit) { return {std::chrono::steady_clock::now() + limit, {}}; }

TEST(Socket, AddressesAreTriedInTurnUntilOneTakesTheConnection) {
    Listener working(false);
    // The same port on ::1 has no listener (a port is free per family): it refuses.
    Socket socket;
    NetErr failed = connectFirst({"::1", "127.0.0.1"}, working.port(), within(5s), socket);
    // An empty NetErr is success. The cause is read only if the expectation fails, when there is
    // one to read.
    EXPECT_FALSE(failed) << failed->cause;
    EXPECT_TRUE(socket.valid());
}

// A first address that never answers (a listener whose queue is full drops
// the handshake) takes its share of the time, not all of it.
TEST(Socket, AnAddressThatNeverAnswersLeavesTheNextOneItsShare) {
    Listener silent(false, 0);
    std::vector<Socket> queued;
    for (int i = 0; i < 4; ++i) {
        Socket filler;
        connectFirst({"127.0.0.1"}, silent.port(), within(100ms), filler);
        if (filler.valid()) queued.push_back(std::move(filler));
    }
    Socket probe;
    NetErr hangs = connectFirst({"127.0.0.1"}, silent.port(), within(300ms), probe);
    if (!hangs || hangs->kind != NetFailure::Kind::TimedOut) GTEST_SKIP() << "a full queue does not drop the handshake here";

    Listener working(true, 16, silent.portNumber());
    const auto start = std::chrono::steady_clock::now();
    Socket socket;
    NetErr failed = connectFirst({"127.0.0.1", "::1"}, silent.port(), within(4s), socket);
    EXPECT_FALSE(failed) << failed->cause;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    // When none answers, the wait ends at the deadline with the time-out.
    Socket none;
    failed = connectFirst({"127.0.0.1", "127.0.0.1"}, silent.port(), within(400ms), none);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, NetFailure::Kind::TimedOut);
}

TEST(Socket, FailuresNameTheirCause) {
    // Opening and closing a listener yields a port number that nobody listens on, so connecting to
    // it is refused.
    Listener closed(false);
    std::string port = closed.port();
    closed.close();
    struct Case {
        std::string name;
        std::vector<std::string> addresses;
        std::string port;
        std::string cause;
    };
    // Names under .invalid are reserved never to resolve, so that case does not depend on the
    // network.
    const Case cases[] = {
        {"every address refuses: the first one's cause", {"127.0.0.1", "::1"}, port, "connection refused"},
        {"a name that does not resolve", {"nowhere.invalid"}, "443", "host not found"},
        {"a port that is no number or service", {"127.0.0.1"}, "no-such-service", "unknown port no-such-service"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Socket socket;
        NetErr failed = connectFirst(c.addresses, c.port, within(5s), socket);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->kind, NetFailure::Kind::Failed);
        EXPECT_EQ(failed->cause, c.cause);
        EXPECT_FALSE(socket.valid());
    }
}

TEST(Socket, IPv6LoopbackByName) {
    // Needs a machine with an IPv6 loopback.
    Listener v6(true);
    Socket socket;
    NetErr failed = connectTcp("::1", v6.port(), within(5s), socket);
    EXPECT_FALSE(failed) << failed->cause;
}

TEST(Socket, WaitsEndAtTheDeadlineOrWhenCancelled) {
    // Nothing is sent on this pair, so data cannot end a wait. The second socket has to stay open
    // as well, or the peek would report a closed connection.
    Socket first, second;
    ASSERT_FALSE(makeSocketPair(first, second));
    std::string peeked;
    NetErr late = peekSome(first.fd(), peeked, within(50ms));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->kind, NetFailure::Kind::TimedOut);

    std::atomic<bool> stop{true};
    // The flag is already set and the deadline is ten seconds away, so the Cancelled kind can only
    // come from the callback.
    NetErr cancelled = peekSome(first.fd(), peeked, {std::chrono::steady_clock::now() + 10s, [&] { return stop.load(); }});
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->kind, NetFailure::Kind::Cancelled);
}

TEST(Socket, PeekLeavesTheBytesAndDiscardTakesThem) {
    Socket first, second;
    ASSERT_FALSE(makeSocketPair(first, second));
    ASSERT_FALSE(sendAll(second.fd(), "HTTP/1.1 200 OK\r\n\r\nrest", within(1s)));
    std::string peeked;
    ASSERT_FALSE(peekSome(first.fd(), peeked, within(1s)));
    EXPECT_EQ(peeked, "HTTP/1.1 200 OK\r\n\r\nrest");
    // The status line is 15 bytes and the two line ends are 4, so discarding 19 leaves exactly
    // "rest".
    ASSERT_FALSE(discard(first.fd(), 19));
    ASSERT_FALSE(peekSome(first.fd(), peeked, within(1s)));
    // The string is replaced by each peek, not appended to.
    EXPECT_EQ(peeked, "rest");
    // Assigning an empty Socket closes the sending end.
    second = Socket();
    // Bytes sent before the close can still be read, so "rest" has to be taken out before a peek
    // reaches the end of the stream.
    ASSERT_FALSE(discard(first.fd(), 4));
    NetErr closed = peekSome(first.fd(), peeked, within(1s));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->cause, "connection closed");
}

}  // namespace
}  // namespace zarn
