/*
 * Finds out why a connection fails by making one itself, step by step: split the address, resolve
 * the host, connect a TCP socket, then try a TLS handshake on it. The first step that fails
 * supplies the text. Connecting and the handshake share one Waiter, so a single deadline and
 * cancel check bound both, and a wait that ends early gives an empty answer rather than a cause.
 */
#include "service/connect_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/files.h"
#include "service/address.h"

namespace zarn {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the cancel check.
constexpr int kSliceMs = 20;

std::string lowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

struct Waiter {
    Clock::time_point deadline;
    // Held by reference: the function must outlive the Waiter. An empty one means no cancel check.
    const std::function<bool()>& cancelled;

    // Waits for the events on the descriptor; false when time ran out or the wait was cancelled.
    bool wait(int fd, short events) const {
        for (;;) {
            if (cancelled && cancelled()) return false;
            // Cut to whole milliseconds, so less than one left counts as time run out.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd request{fd, events, 0};
            // With 50 ms left this polls for 20, 20 and about 10 ms, looking at the cancel check
            // before each.
            int ready = ::poll(&request, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return true;  // let the next call report it
        }
    }
};

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// Three results: a socket; no socket with an error; or neither, when the wait was cut short.
struct Connected {
    std::unique_ptr<Socket> socket;
    std::string error;  // when no address could be reached; empty when the wait ended
};

// A connection to the first address that takes one.
Connected connectAny(const addrinfo* addresses, const Waiter& waiter) {
    std::string firstError;
    for (const addrinfo* at = addresses; at; at = at->ai_next) {
        auto socket = std::make_unique<Socket>(::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                                        at->ai_protocol));
        // The system may lack this address family; the address is skipped without recording an
        // error.
        if (socket->fd() < 0) continue;
        int err = 0;
        if (::connect(socket->fd(), at->ai_addr, at->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                // Ends the whole search, not just this address, since the deadline is shared by
                // all of them.
                if (!waiter.wait(socket->fd(), POLLOUT)) return {};
                // Writable means only that the attempt is over. SO_ERROR then replaces EINPROGRESS
                // in err: 0 for a connection, otherwise the reason it failed.
                socklen_t length = sizeof err;
                ::getsockopt(socket->fd(), SOL_SOCKET, SO_ERROR, &err, &length);
            }
        }
        if (err == 0) return {std::move(socket), {}};
        // The first address's failure is the one reported; the socket closes at the end of this
        // pass and the next address is tried.
        if (firstError.empty()) firstError = systemError(err);
    }
    return {nullptr, firstError.empty() ? "no address to connect to" : firstError};
}

// Ended covers a wait cut short and a TLS setup that failed on this side; neither says anything
// about the server.
enum class Handshake { Done, NotTls, Failed, Ended };

struct HandshakeResult {
    Handshake outcome;
    std::string reason;  // for Failed
};

// A TLS handshake that checks nothing: it tells whether the server speaks TLS.
HandshakeResult tryHandshake(int fd, const std::string& host, const Waiter& waiter) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) return {Handshake::Ended, {}};
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) return {Handshake::Ended, {}};
    // ALPN wire form: a length byte, then the name, here "h2".
    static const unsigned char kAlpn[] = {2, 'h', '2'};
    SSL_set_alpn_protos(ssl.get(), kAlpn, sizeof kAlpn);
    // Server name indication carries host names only, not address literals.
    if (!isIpAddress(host)) SSL_set_tlsext_host_name(ssl.get(), host.c_str());

    // SSL_get_error also looks at this thread's error queue, so leftovers from earlier OpenSSL
    // calls would distort its answer.
    ERR_clear_error();
    for (;;) {
        int rc = SSL_connect(ssl.get());
        if (rc == 1) return {Handshake::Done, {}};
        int error = SSL_get_error(ssl.get(), rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // The socket does not block, so SSL_connect is repeated after each wait until it
            // succeeds or fails for good.
            if (!waiter.wait(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return {Handshake::Ended, {}};
            continue;
        }
        // Read before the queue is cleared. It is 0 when the peer just closed, which the test of
        // `error` below catches.
        unsigned long code = ERR_peek_last_error();
        ERR_clear_error();
        int reason = ERR_GET_REASON(code);
        // The server closed or answered with something that is not a TLS record.
        if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN || reason == SSL_R_WRONG_VERSION_NUMBER ||
            reason == SSL_R_PACKET_LENGTH_TOO_LONG || reason == SSL_R_HTTP_REQUEST ||
            reason == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            return {Handshake::NotTls, {}};
        }
        // Null when OpenSSL has no text for the code.
        const char* text = ERR_reason_error_string(code);
        return {Handshake::Failed, text ? text : "unknown error"};
    }
}

}  // namespace

std::string probeConnectFailure(const std::string& address, bool tls, Clock::time_point deadline,
                                const std::function<bool()>& cancelled) {
    auto target = splitHostPort(address);
    if (!target) return {};
    Waiter waiter{deadline, cancelled};

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int resolved = ::getaddrinfo(target->host.c_str(), target->port.c_str(), &hints, &found);
    // Owns the list from here on, so each return below frees it; on failure it stays null.
    std::unique_ptr<addrinfo, AddrInfoDeleter> addresses(found);
    if (resolved == EAI_NONAME || resolved == EAI_NODATA || resolved == EAI_FAIL || resolved == EAI_AGAIN)
        return "host not found";
    if (resolved == EAI_SERVICE) return "unknown port " + target->port;
    if (resolved != 0) return lowerFirst(gai_strerror(resolved));

    Connected connected = connectAny(addresses.get(), waiter);
    // Empty when the wait ended, which the caller reads as no known cause.
    if (!connected.socket) return connected.error;

    // Tried for plaintext addresses too: there a completed handshake is itself the cause, while a
    // failed one tells nothing.
    HandshakeResult handshake = tryHandshake(connected.socket->fd(), target->host, waiter);
    if (tls) {
        if (handshake.outcome == Handshake::NotTls) return "server does not speak TLS";
        if (handshake.outcome == Handshake::Failed) return "TLS handshake failed: " + lowerFirst(handshake.reason);
        return {};
    }
    if (handshake.outcome == Handshake::Done) return "server expects TLS";
    return {};
}

}  // namespace zarn
