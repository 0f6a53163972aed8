/*
 * Connects to the configured address and hands gRPC a descriptor that is already connected. For
 * plaintext that is the TCP socket itself, with a detached thread watching a duplicate of it. For
 * TLS the handshake runs here first, and gRPC gets one end of a local socket pair whose other end
 * a detached pump thread relays to the TLS session. Both threads take the same absolute deadline
 * that bounded the connecting, and stop applying it once the server has sent something. A silence
 * past it goes to recordFailure before the sockets are shut down.
 */
#include "service/transport.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/create_channel_posix.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/socket.h"
#include "service/address.h"
#include "service/connection.h"
#include "service/session.h"
#include "service/tls_verifier.h"

namespace zarn {
namespace {

// ---- Carrying gRPC's bytes --------------------------------------------------

constexpr std::size_t kChunk = 64 * 1024;

// Carries bytes between gRPC's end of the local pair and the TLS session
// until either side closes. When the server has sent nothing by the answer
// deadline, the connection ends with "no answer within 10s".
class TlsPump {
public:
    TlsPump(SslPtr ssl, Socket network, Socket local, Clock::time_point answerBy, std::string address)
        : ssl_(std::move(ssl)), network_(std::move(network)), local_(std::move(local)), answerBy_(answerBy),
          address_(std::move(address)) {}

    void run() {
        while (step()) {
        }
        // Recorded before the shutdowns, so the reason is in place by the time gRPC sees its
        // socket end and fails the call.
        if (!answered_ && Clock::now() >= answerBy_) recordFailure(noAnswer(address_));
        shutdownBoth(local_.fd());
        shutdownBoth(network_.fd());
    }

private:
    // What a stalled round waits for, by descriptor rather than by direction of the data: a TLS
    // write can need the network readable, and a TLS read can need it writable.
    struct Wants {
        bool networkRead = false, networkWrite = false, localRead = false, localWrite = false;
    };

    // One round of progress in both directions; false when the connection is over.
    bool step() {
        Wants wants;
        bool progress = false;
        if (!fromLocal(wants, progress) || !toNetwork(wants, progress)) return false;
        if (!fromNetwork(wants, progress) || !toLocal(wants, progress)) return false;
        // A closed side ends the pump only once its buffered bytes are passed on: with 100 bytes
        // left in outgoing_, the rounds continue until the session takes them.
        if (localClosed_ && outgoing_.empty()) return false;
        if (networkClosed_ && incoming_.empty()) return false;
        // Sleeps only after a round that moved nothing. The session may hold bytes already taken
        // off the socket, which poll() cannot see, so SSL_read has to run dry first.
        return progress || wait(wants);
    }

    bool fromLocal(Wants& wants, bool& progress) {
        // One chunk is held at a time. While the network is slow nothing more is read, and the
        // filling local socket holds gRPC back.
        if (!outgoing_.empty() || localClosed_) return true;
        if (localDrained_) {  // a short read emptied it: wait rather than ask again
            wants.localRead = true;
            return true;
        }
        outgoing_.resize(kChunk);
        ssize_t got = ::read(local_.fd(), outgoing_.data(), kChunk);
        outgoing_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        if (got > 0) {
            progress = true;
            // A read of 300 bytes sets the flag and saves a read that would find nothing; a full
            // 65536 leaves it clear, as more may be waiting.
            localDrained_ = static_cast<std::size_t>(got) < kChunk;
        } else if (got == 0) {
            localClosed_ = true;
        } else if (errno == EAGAIN || errno == EINTR) {
            wants.localRead = true;
        } else {
            return false;
        }
        return true;
    }

    bool toNetwork(Wants& wants, bool& progress) {
        if (outgoing_.empty()) return true;
        // May take only part, say 16384 of 65536, leaving 49152 for later. When it wants a retry,
        // the same bytes must be offered again, as OpenSSL demands; they are, because fromLocal
        // adds nothing while outgoing_ holds any.
        int sent = SSL_write(ssl_.get(), outgoing_.data(), static_cast<int>(outgoing_.size()));
        if (sent > 0) {
            outgoing_.erase(0, static_cast<std::size_t>(sent));
            progress = true;
            return true;
        }
        return wanted(SSL_get_error(ssl_.get(), sent), wants);
    }

    bool fromNetwork(Wants& wants, bool& progress) {
        if (!incoming_.empty() || networkClosed_) return true;
        incoming_.resize(kChunk);
        int got = SSL_read(ssl_.get(), incoming_.data(), static_cast<int>(kChunk));
        incoming_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        if (got > 0) {
            // Set by decrypted application data only; a finished handshake is not an answer. From
            // here on wait() has no time limit.
            answered_ = true;
            progress = true;
            return true;
        }
        int error = SSL_get_error(ssl_.get(), got);
        if (error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL || error == SSL_ERROR_SSL) {
            // incoming_ is empty here, so step() ends the connection in this same round; earlier
            // bytes have already gone to gRPC.
            networkClosed_ = true;
            return true;
        }
        return wanted(error, wants);
    }

    bool toLocal(Wants& wants, bool& progress) {
        if (incoming_.empty()) return true;
        ssize_t put = ::write(local_.fd(), incoming_.data(), incoming_.size());
        if (put > 0) {
            incoming_.erase(0, static_cast<std::size_t>(put));
            progress = true;
        } else if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
            wants.localWrite = true;
        } else {
            return false;
        }
        return true;
    }

    static bool wanted(int error, Wants& wants) {
        if (error == SSL_ERROR_WANT_READ) wants.networkRead = true;
        else if (error == SSL_ERROR_WANT_WRITE) wants.networkWrite = true;
        else return false;
        return true;
    }

    // Sleeps until a descriptor is ready for what was wanted; false when the
    // server stayed silent past the answer deadline.
    bool wait(const Wants& wants) {
        pollfd fds[2] = {
            {network_.fd(), static_cast<short>((wants.networkRead ? POLLIN : 0) | (wants.networkWrite ? POLLOUT : 0)), 0},
            {local_.fd(), static_cast<short>((wants.localRead ? POLLIN : 0) | (wants.localWrite ? POLLOUT : 0)), 0},
        };
        // Poll's value for no time limit: an answered connection may stay idle as long as it
        // likes.
        int timeout = -1;
        if (!answered_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(answerBy_ - Clock::now()).count();
            if (left <= 0) return false;
            // The cast drops the fraction, so 12.7ms left becomes 12; the added one makes poll
            // wait 13 rather than wake just short of the deadline.
            timeout = static_cast<int>(left) + 1;
        }
        int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) return false;
        // A hang-up or error clears the flag too, so that the next read meets it. Left set, it
        // would keep fromLocal from reading again.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) localDrained_ = false;
        return ready != 0 || answered_ || Clock::now() < answerBy_;
    }

    SslPtr ssl_;
    Socket network_;
    Socket local_;
    Clock::time_point answerBy_;
    std::string outgoing_;  // from gRPC, not yet taken by the session
    std::string incoming_;  // from the server, not yet taken by gRPC
    bool localClosed_ = false;
    bool networkClosed_ = false;
    bool answered_ = false;
    bool localDrained_ = false;
    std::string address_;
};

// Over plaintext gRPC holds the socket itself; a second descriptor of it
// watches for the server's first bytes, and ends the connection when none
// arrive by the answer deadline.
void watchForAnswer(Socket watched, Clock::time_point answerBy, std::string address) {
    // gRPC reads from the same socket and may take the first bytes before this poll notices them,
    // so the count is asked again after each short slice.
    constexpr auto kSlice = std::chrono::milliseconds(20);
    for (;;) {
        auto received = bytesReceived(watched.fd());
        if (!received || *received > 0) return;  // answered, or the system cannot tell
        auto now = Clock::now();
        if (now >= answerBy) break;
        pollfd request{watched.fd(), POLLIN, 0};
        // Near the deadline the slice shrinks: 7.4ms left is rounded up to 8, never down to a zero
        // wait that would spin.
        auto slice = std::min<Clock::duration>(kSlice, answerBy - now);
        ::poll(&request, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    }
    recordFailure(noAnswer(address));
    // A shutdown acts on the connection both descriptors share, so gRPC's own sees the end as
    // well; closing the duplicate would not do that.
    shutdownBoth(watched.fd());
}

}  // namespace

Result<std::shared_ptr<grpc::Channel>> openChannel(const Endpoint& endpoint,
                                                   const std::function<bool()>& cancelled) {
    startConnection(endpoint);
    auto target = splitHostPort(endpoint.address);
    if (target && portOutOfRange(target->port))
        return connectError(endpoint.address, "port " + target->port + " is outside 1-65535");
    if (!target) {
        // gRPC connects by itself here, so neither the timeout nor `cancelled` applies, and no
        // thread watches for an answer.
        grpc::ChannelArguments args = baseChannelArguments();
        auto credentials = endpoint.tls ? verifiedTlsCredentials(endpoint.roots, endpoint.address,
                                                                 std::make_shared<ChainCheckRecord>())
                                        : grpc::InsecureChannelCredentials();
        return grpc::CreateCustomChannel(endpoint.address, credentials, args);
    }
    // One budget for everything: with 10s, a connection and handshake that take 3s leave 7s for
    // the first answer.
    const auto answerBy = Clock::now() + endpoint.timeout;
    NetDeadline deadline{answerBy, cancelled};

    auto connected = connectTarget(endpoint, *target, deadline);
    if (!connected) return connected.error();
    Socket network = std::move(*connected);
    setNoDelay(network.fd());

    if (!endpoint.tls) {
        // Duplicated before release() gives the descriptor away. If that fails, the channel is
        // still returned, only without the watch.
        Socket watched = duplicate(network.fd());
        if (watched.valid()) std::thread(watchForAnswer, std::move(watched), answerBy, endpoint.address).detach();
        return grpc::CreateCustomInsecureChannelFromFd(endpoint.address, network.release(),
                                                       channelArguments(*target));
    }

    auto session = handshake(endpoint, *target, network.fd(), deadline);
    if (!session) return session.error();
    Socket ours, theirs;
    if (auto failed = makeSocketPair(ours, theirs)) return connectError(endpoint.address, failed->cause);
    // The thread's copy keeps the pump, with its session and sockets, alive after this function
    // returns and until run() ends.
    auto pump = std::make_shared<TlsPump>(std::move(*session), std::move(network), std::move(ours), answerBy,
                                          endpoint.address);
    std::thread([pump] { pump->run(); }).detach();
    // Insecure only as gRPC sees it: its plaintext stays on the local pair, and the pump encrypts
    // what goes to the network.
    return grpc::CreateCustomInsecureChannelFromFd(endpoint.address, theirs.release(), channelArguments(*target));
}

}  // namespace zarn
