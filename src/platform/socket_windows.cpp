// TCP sockets on Windows (Winsock). A SOCKET is kept in the int the interface
// uses, as OpenSSL's socket calls take it; Windows hands out small values.
// Second descriptors and the received-bytes count are not offered here: only
// the POSIX transport uses them.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/socket.h"
#include "platform/socket_system.h"
#include "platform/system_error_windows.h"

namespace zarn {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the cancel check.
constexpr long kSliceMs = 20;

// The conversion extends the sign, so -1 in the int becomes INVALID_SOCKET again.
SOCKET handleOf(int fd) { return static_cast<SOCKET>(fd); }

// Winsock is started once, before the first socket, and left running.
void startWinsock() {
    // A static local is initialised once even when threads arrive together; the others wait for
    // it. If the start fails, the next Winsock call fails and reports the cause.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// The common failures in the words other systems use; the system's text else.
std::string errorText(int code) {
    switch (code) {
    // The same words that strerror, with its first letter lowered, gives on Linux, so messages
    // built on the cause read alike.
    case WSAECONNREFUSED: return "connection refused";
    case WSAENETUNREACH: return "network is unreachable";
    case WSAEHOSTUNREACH: return "no route to host";
    case WSAETIMEDOUT: return "connection timed out";
    case WSAECONNRESET: return "connection reset by peer";
    case WSAECONNABORTED: return "software caused connection abort";
    case WSAEADDRNOTAVAIL: return "cannot assign requested address";
    default: return windowsText(static_cast<DWORD>(code));
    }
}

}  // namespace

NetErr resolve(const std::string& host, const std::string& port, AddrInfoList& out) {
    // getaddrinfo already needs Winsock running. connectOne does not start it again, since the
    // address it is given comes from here.
    startWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int resolved = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    out.reset(found);
    if (resolved == 0) return {};
    // A temporary failure (WSATRY_AGAIN) is reported in the same words as an unknown name.
    if (resolved == WSAHOST_NOT_FOUND || resolved == WSANO_DATA || resolved == WSATRY_AGAIN ||
        resolved == WSANO_RECOVERY)
        return NetFailure::failed("host not found");
    if (resolved == WSATYPE_NOT_FOUND) return NetFailure::failed("unknown port " + port);
    return NetFailure::failed(errorText(resolved));
}

namespace {

// Waits with select(): the writable set, and the failure set where Windows
// reports a connect that failed.
NetErr waitFor(SOCKET socket, bool write, const NetDeadline& deadline, bool& failed) {
    for (;;) {
        // The cancel check comes before the clock and before select, so an interrupt is reported
        // as such even when the deadline has passed too.
        if (deadline.cancelled && deadline.cancelled()) return NetFailure{NetFailure::Kind::Cancelled, {}};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - Clock::now()).count();
        if (left <= 0) return NetFailure{NetFailure::Kind::TimedOut, {}};
        // select overwrites the sets with its answer, so they are built anew on each turn.
        fd_set ready, failures;
        FD_ZERO(&ready);
        FD_ZERO(&failures);
        // A Winsock fd_set is a list of sockets, not a bit map, so a large handle value is no
        // problem.
        FD_SET(socket, &ready);
        FD_SET(socket, &failures);
        long slice = static_cast<long>(std::min<long long>(left, kSliceMs));
        // The second field counts microseconds: a full slice of 20 ms gives 20000, well under the
        // one million at which seconds would be needed.
        timeval timeout{0, slice * 1000};
        // Winsock ignores the first argument. The failure set is watched in both directions;
        // without it a refused connect would look like one still pending until the deadline.
        int count = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failures, &timeout);
        if (count == SOCKET_ERROR) return NetFailure::failed(errorText(WSAGetLastError()));
        if (count > 0) {
            // Set only when the socket is ready; on a timeout, an interrupt or an error the
            // caller's value stands, so callers initialise it.
            failed = FD_ISSET(socket, &failures);
            return {};
        }
    }
}

}  // namespace

// Connects to one address; a failure with the address's own cause.
NetErr connectOne(const addrinfo& at, const NetDeadline& deadline, Socket& out) {
    // The flag keeps child processes from inheriting the handle.
    SOCKET handle = ::WSASocketW(at.ai_family, at.ai_socktype, at.ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) return NetFailure::failed(errorText(WSAGetLastError()));
    // From here on the wrapper closes the handle on each early return.
    Socket socket(static_cast<int>(handle));
    // Must come before connect, which would otherwise block past the deadline and the cancel
    // check.
    u_long nonBlocking = 1;
    ::ioctlsocket(handle, FIONBIO, &nonBlocking);
    if (::connect(handle, at.ai_addr, static_cast<int>(at.ai_addrlen)) != 0) {
        int err = WSAGetLastError();
        // WSAEWOULDBLOCK is how Winsock says that the connect is under way; POSIX systems use
        // EINPROGRESS for this.
        if (err != WSAEWOULDBLOCK) return NetFailure::failed(errorText(err));
        bool failed = false;
        if (auto ended = waitFor(handle, true, deadline, failed)) return ended;
        // Unlike poll on POSIX systems, select separates the outcomes: a writable socket is
        // connected, and one in the failure set is not.
        if (failed) {
            int length = sizeof err;
            ::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &length);
            // SO_ERROR may read 0 although select reported a failure; the text for code 0 would
            // then describe a success, so a refusal is assumed.
            return NetFailure::failed(errorText(err ? err : WSAECONNREFUSED));
        }
    }
    out = std::move(socket);
    return {};
}

namespace {

SOCKET newStreamSocket() {
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

// The port matters as much as the address, since both ends of any local connection can be
// 127.0.0.1.
bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

// Windows has no socketpair(): a listener on a free port of 127.0.0.1 takes
// one connection of ours and is closed. A stranger who connects first is
// told apart by its address and refused.
NetErr makeSocketPair(Socket& first, Socket& second) {
    startWinsock();
    // Reads the error when called, so it must directly follow the failed call. The text is built
    // before the sockets close on return, so closing them cannot change it.
    auto lastFailure = [] { return NetFailure::failed(errorText(WSAGetLastError())); };
    Socket listener(static_cast<int>(newStreamSocket()));
    // Left blocking for now, so that the connect below returns with the connection made.
    Socket ours(static_cast<int>(newStreamSocket()));
    if (handleOf(listener.fd()) == INVALID_SOCKET || handleOf(ours.fd()) == INVALID_SOCKET) return lastFailure();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Only the loopback address is bound, so other machines cannot reach the listener. The port
    // stays 0, which asks the system for a free one.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    sockaddr* at = reinterpret_cast<sockaddr*>(&address);
    // The order matters: bind picks the port, listen opens it, getsockname writes the chosen port
    // into address, and connect then uses it. One thread can do both ends because the system
    // completes the connection in the listen queue, before accept is called.
    if (::bind(handleOf(listener.fd()), at, length) != 0 || ::listen(handleOf(listener.fd()), 1) != 0 ||
        ::getsockname(handleOf(listener.fd()), at, &length) != 0 || ::connect(handleOf(ours.fd()), at, length) != 0)
        return lastFailure();
    sockaddr_in ourAddress{}, peerAddress{};
    int ourLength = sizeof ourAddress, peerLength = sizeof peerAddress;
    // Our end got its own port during connect; this is the address the listener should see as its
    // peer.
    if (::getsockname(handleOf(ours.fd()), reinterpret_cast<sockaddr*>(&ourAddress), &ourLength) != 0)
        return lastFailure();
    SOCKET accepted = ::accept(handleOf(listener.fd()), reinterpret_cast<sockaddr*>(&peerAddress), &peerLength);
    if (accepted == INVALID_SOCKET) return lastFailure();
    Socket theirs(static_cast<int>(accepted));
    if (!sameAddress(ourAddress, peerAddress)) return NetFailure::failed("local pair: a stranger connected first");
    // Only now, since connect and accept above relied on blocking; the caller expects both ends to
    // be non-blocking.
    u_long nonBlocking = 1;
    ::ioctlsocket(handleOf(ours.fd()), FIONBIO, &nonBlocking);
    ::ioctlsocket(accepted, FIONBIO, &nonBlocking);
    first = std::move(ours);
    second = std::move(theirs);
    return {};
}

Socket::~Socket() {
    if (fd_ >= 0) ::closesocket(handleOf(fd_));
}

Socket& Socket::operator=(Socket&& other) noexcept {
    // A self-move would otherwise close the handle and leave the object holding its dead number.
    if (this != &other) {
        if (fd_ >= 0) ::closesocket(handleOf(fd_));
        fd_ = other.release();
    }
    return *this;
}

NetErr waitUntilReady(int fd, bool write, const NetDeadline& deadline) {
    // The flag is dropped here: a socket in the failure set counts as ready, and the caller's next
    // send or recv brings the real error.
    bool failed = false;  // errors show in the next call on the socket
    return waitFor(handleOf(fd), write, deadline, failed);
}

NetErr sendAll(int fd, std::string_view data, const NetDeadline& deadline) {
    while (!data.empty()) {
        // send takes its length as an int, so a larger view goes out in pieces of at most 1 GiB.
        int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
        int sent = ::send(handleOf(fd), data.data(), chunk, 0);
        if (sent > 0) {
            data.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        int err = WSAGetLastError();
        // The send buffer is full: wait for room, then send the rest. Bytes already taken were cut
        // from data, so nothing is sent twice.
        if (sent == SOCKET_ERROR && err == WSAEWOULDBLOCK) {
            if (auto ended = waitUntilReady(fd, true, deadline)) return ended;
            continue;
        }
        return NetFailure::failed(errorText(err));
    }
    return {};
}

NetErr peekSome(int fd, std::string& into, const NetDeadline& deadline) {
    char buffer[4096];
    for (;;) {
        int got = ::recv(handleOf(fd), buffer, sizeof buffer, MSG_PEEK);
        if (got > 0) {
            // Replaces the old content with at most 4096 bytes. MSG_PEEK leaves them queued, so
            // calling again without discard returns the same start.
            into.assign(buffer, static_cast<std::size_t>(got));
            return {};
        }
        if (got == 0) return NetFailure::failed("connection closed");
        int err = WSAGetLastError();
        if (err != WSAEWOULDBLOCK) return NetFailure::failed(errorText(err));
        if (auto ended = waitUntilReady(fd, false, deadline)) return ended;
    }
}

// Does not wait: asking for more than is queued ends in WSAEWOULDBLOCK, reported as a failure,
// after the queued bytes have been taken.
NetErr discard(int fd, std::size_t size) {
    char buffer[4096];
    while (size > 0) {
        int got = ::recv(handleOf(fd), buffer, static_cast<int>(std::min(size, sizeof buffer)), 0);
        if (got <= 0) return NetFailure::failed(got == 0 ? "connection closed" : errorText(WSAGetLastError()));
        size -= static_cast<std::size_t>(got);
    }
    return {};
}

void setNoDelay(int fd) {
    BOOL on = TRUE;
    ::setsockopt(handleOf(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// Winsock keeps the error per thread, so this must run on the thread whose call failed, before it
// makes another.
std::string lastSocketError() { return errorText(WSAGetLastError()); }

void shutdownBoth(int fd) { ::shutdown(handleOf(fd), SD_BOTH); }

}  // namespace zarn
