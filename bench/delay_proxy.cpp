// A TCP proxy on 127.0.0.1 that holds every chunk it carries for D ms in each
// direction, so one round trip of data costs 2·D while TCP's own handshake
// with the proxy stays local. With --late it connects to the server only D ms
// after it accepted, as a far server accepts half a round trip late.
// Usage: zarn-bench-delay-proxy TARGET-PORT DELAY-MS [--late]
// Prints "port N" once listening; runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::string data;  // empty: the sender closed
};

// One direction: a reader queues what arrives, a writer sends it when due.
class Direction {
public:
    // `to` is the descriptor to write to once it is connected; chunks wait for it.
    Direction(int from, std::shared_future<int> to, std::chrono::milliseconds delay)
        : from_(from), to_(std::move(to)), delay_(delay) {}

    void run() {
        std::thread writer([this] { write(); });
        char buffer[65536];
        for (;;) {
            ssize_t got = ::read(from_, buffer, sizeof buffer);
            std::lock_guard lock(mutex_);
            queue_.push_back({Clock::now() + delay_, got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : ""});
            ready_.notify_one();
            if (got <= 0) break;
        }
        writer.join();
    }

private:
    void write() {
        int to = to_.get();
        for (;;) {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !queue_.empty(); });
            Chunk chunk = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            std::this_thread::sleep_until(chunk.due);
            if (to < 0) {
                if (chunk.data.empty()) return;
                continue;
            }
            if (chunk.data.empty()) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            std::size_t sent = 0;
            while (sent < chunk.data.size()) {
                ssize_t put = ::send(to, chunk.data.data() + sent, chunk.data.size() - sent, MSG_NOSIGNAL);
                if (put <= 0) return;
                sent += static_cast<std::size_t>(put);
            }
        }
    }

    int from_;
    std::shared_future<int> to_;
    std::chrono::milliseconds delay_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Chunk> queue_;
};

int connectLocal(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::shared_future<int> ready(int fd) {
    std::promise<int> promise;
    promise.set_value(fd);
    return promise.get_future().share();
}

// The client's bytes are taken and delayed from the start; with `late` the
// server is connected only after the delay, so its first bytes leave late.
void serve(int client, int targetPort, std::chrono::milliseconds delay, bool late) {
    int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::promise<int> connected;
    Direction up(client, connected.get_future().share(), delay);
    std::thread upward([&] { up.run(); });
    if (late) std::this_thread::sleep_for(delay);
    int server = connectLocal(targetPort);
    connected.set_value(server);
    if (server >= 0) {
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Direction down(server, ready(client), delay);
        down.run();
    } else {
        ::shutdown(client, SHUT_RDWR);
    }
    upward.join();
    ::close(client);
    if (server >= 0) ::close(server);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: zarn-bench-delay-proxy TARGET-PORT DELAY-MS [--late]\n");
        return 2;
    }
    int targetPort = std::atoi(argv[1]);
    std::chrono::milliseconds delay(std::atoi(argv[2]));
    bool late = argc > 3 && std::strcmp(argv[3], "--late") == 0;

    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("port %d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    for (;;) {
        int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        std::thread(serve, client, targetPort, delay, late).detach();
    }
}
