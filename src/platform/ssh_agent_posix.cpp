// The agent endpoint on POSIX systems: the Unix socket named by SSH_AUTH_SOCK.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ssh_agent.h"

namespace zarn {
namespace {

// The header promises this exact text, and the Windows file holds the same string; change all
// three together.
constexpr const char* kConnectFailed =
    "SSH agent requested, but could not detect Windows native SSH agent";

// Owns the descriptor from construction on and closes it when destroyed. Copying is forbidden
// because two owners would close the same descriptor twice.
class UnixSocketStream : public AgentStream {
public:
    explicit UnixSocketStream(int fd) : fd_(fd) {}
    ~UnixSocketStream() override { ::close(fd_); }
    UnixSocketStream(const UnixSocketStream&) = delete;
    UnixSocketStream& operator=(const UnixSocketStream&) = delete;

    Err writeAll(std::string_view bytes) override {
        // send may take only part of the bytes, so each round drops what was sent and offers the
        // rest. An empty input sends nothing and succeeds.
        while (!bytes.empty()) {
            // MSG_NOSIGNAL: an agent that went away must give an error, not SIGPIPE.
            ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0) return Error(std::string("ssh agent: ") + std::strerror(errno));
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return {};
    }

    Result<std::string> readExact(std::size_t size) override {
        std::string bytes(size, '\0');
        std::size_t done = 0;
        // A stream socket keeps no message borders: a read of 4 bytes may come as 1 and then 3.
        // Asking for size - done keeps bytes of the next field in the socket. A size of 0 returns
        // an empty string without reading.
        while (done < size) {
            ssize_t got = ::recv(fd_, bytes.data() + done, size - done, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return Error(std::string("ssh agent: ") + std::strerror(errno));
            if (got == 0) return Error("ssh agent: connection closed");
            done += static_cast<std::size_t>(got);
        }
        return bytes;
    }

private:
    int fd_;
};

// A connected socket, or -1 when the variable is unset or empty, the path does
// not fit a socket address, or nothing listens there.
int openAgentSocket() {
    const char* path = std::getenv("SSH_AUTH_SOCK");
    if (path == nullptr || *path == '\0') return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The test is >= because strcpy also writes the terminating null, which needs a byte of its
    // own in sun_path.
    if (std::strlen(path) >= sizeof(address.sun_path)) return -1;
    std::strcpy(address.sun_path, path);

    // SOCK_CLOEXEC keeps the descriptor out of programs this process executes.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool sshAgentAvailable() {
    int fd = openAgentSocket();
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

Result<std::unique_ptr<AgentStream>> connectSshAgent() {
    int fd = openAgentSocket();
    // The reasons for -1 are not told apart here; each gives the same error.
    if (fd < 0) return Error(kConnectFailed);
    return std::unique_ptr<AgentStream>(std::make_unique<UnixSocketStream>(fd));
}

}  // namespace zarn
