#include "service/transport.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/create_channel_posix.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/socket.h"
#include "service/address.h"
#include "service/proxy.h"
#include "service/session.h"
#include "service/tls_verifier.h"

namespace zarn {
namespace {

using Clock = std::chrono::steady_clock;

// ---- Failures -------------------------------------------------------------

std::mutex gFailureMutex;
std::optional<Error> gFailure;
std::string gPlaintextAddress;  // the last channel's address, when it is plaintext

// How long the look at a plaintext server that failed a call may take.
constexpr auto kTlsLookTimeout = std::chrono::seconds(2);

void recordFailure(Error error) {
    std::lock_guard lock(gFailureMutex);
    if (!gFailure) gFailure = std::move(error);
}

void startConnection(const Endpoint& endpoint) {
    std::lock_guard lock(gFailureMutex);
    gFailure.reset();
    gPlaintextAddress = endpoint.tls ? "" : endpoint.address;
}

Error connectError(const std::string& address, const std::string& cause) {
    return Error("could not connect to " + address + ": " + cause, ErrorKind::Connection);
}

// A server that takes the connection and never answers.
Error noAnswer(const std::string& address) { return connectError(address, "no answer within 10s"); }

Error fromNetFailure(const NetFailure& failure, const std::string& address) {
    switch (failure.kind) {
        case NetFailure::Kind::Cancelled:
            return Error("context canceled", ErrorKind::Interrupted);
        case NetFailure::Kind::TimedOut:
            return noAnswer(address);
        case NetFailure::Kind::Failed:
            break;
    }
    return connectError(address, failure.cause);
}

std::string lowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// ---- The trace --------------------------------------------------------------

void trace(const Endpoint& endpoint, std::string_view line) {
    if (endpoint.trace) endpoint.trace(line);
}

// "in 1.2ms": the time since the start, as the trace writes the time of a call.
std::string timeSince(Clock::time_point start) {
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    char text[32];
    std::snprintf(text, sizeof text, "in %.1fms", took.count());
    return text;
}

// ---- Connecting -------------------------------------------------------------

// A TCP connection to the target, through the environment's proxy if any.
Result<Socket> connectTarget(const Endpoint& endpoint, const HostPort& target, const NetDeadline& deadline) {
    auto proxy = proxyFor(target);
    if (!proxy) return proxy.error();
    const auto started = Clock::now();
    Socket socket;
    if (!*proxy) {
        if (auto failed = connectTcp(target.host, target.port, deadline, socket))
            return fromNetFailure(*failed, endpoint.address);
        trace(endpoint, "connected to " + endpoint.address + " " + timeSince(started));
        return socket;
    }
    const ProxyServer& through = **proxy;
    if (auto failed = connectTcp(through.host, through.port, deadline, socket)) {
        if (failed->kind == NetFailure::Kind::Failed) failed->cause = "proxy " + through.shown() + ": " + failed->cause;
        return fromNetFailure(*failed, endpoint.address);
    }
    if (auto failed = openTunnel(socket.fd(), through, target, deadline))
        return fromNetFailure(*failed, endpoint.address);
    trace(endpoint,
          "connected to " + endpoint.address + " through proxy " + through.shown() + " " + timeSince(started));
    return socket;
}

// ---- TLS --------------------------------------------------------------------

struct SslCtxDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

// What the certificate check needs during the handshake, and what it found.
struct ChainCheck {
    TrustedRoots roots;
    std::string host;
    std::optional<std::string> refusal;
    bool lookOnly = false;  // whether the server speaks TLS at all: any certificate ends the handshake
    bool certificateSeen = false;
    // For the trace: the server certificate's names, taken whether or not it is accepted.
    bool keepNames = false;
    std::string subject;
    std::string issuer;
};

int verifyChain(X509_STORE_CTX* store, void* argument) {
    auto* check = static_cast<ChainCheck*>(argument);
    check->certificateSeen = true;
    if (check->lookOnly) return 0;
    if (X509* leaf = X509_STORE_CTX_get0_cert(store); leaf && check->keepNames) {
        check->subject = certificateName(X509_get_subject_name(leaf));
        check->issuer = certificateName(X509_get_issuer_name(leaf));
    }
    check->refusal = checkServerCertificates(X509_STORE_CTX_get0_cert(store), X509_STORE_CTX_get0_untrusted(store),
                                             check->roots, check->host);
    if (!check->refusal) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

constexpr unsigned char kAlpnH2[] = {2, 'h', '2'};

// A client session: TLS 1.3 preferred, 1.2 allowed; P-256 first among the key
// shares, as gRPC servers take it (one with X25519 first gets a retry
// request, a round trip more); ALPN h2; the chain checked by `check`.
SslPtr newSession(int fd, ChainCheck& check) {
    std::unique_ptr<SSL_CTX, SslCtxDeleter> context(SSL_CTX_new(TLS_client_method()));
    if (!context) return nullptr;
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context.get(), verifyChain, &check);
    SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The chain is checked once, in the handshake: no renegotiation brings another.
    SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION);
    // Whatever has arrived is read in one call, not a record header and body apiece.
    SSL_CTX_set_read_ahead(context.get(), 1);
    SslPtr ssl(SSL_new(context.get()));  // holds its own reference to the context
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) return nullptr;
    SSL_set1_groups_list(ssl.get(), "P-256:X25519:P-384:P-521");
    SSL_set_alpn_protos(ssl.get(), kAlpnH2, sizeof kAlpnH2);
    if (!isIpAddress(check.host)) SSL_set_tlsext_host_name(ssl.get(), check.host.c_str());
    return ssl;
}

// Why a handshake failed, in the words of a connection failure.
std::string handshakeFailure(SSL* ssl, int result, const ChainCheck& check) {
    if (check.refusal) return *check.refusal;
    int error = SSL_get_error(ssl, result);
    unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    int reason = ERR_GET_REASON(code);
    // The server closed or answered with something that is not a TLS record.
    if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN || reason == SSL_R_WRONG_VERSION_NUMBER ||
        reason == SSL_R_PACKET_LENGTH_TOO_LONG || reason == SSL_R_HTTP_REQUEST ||
        reason == SSL_R_UNEXPECTED_EOF_WHILE_READING || reason == SSL_R_RECORD_LENGTH_MISMATCH)
        return "server does not speak TLS";
    const char* text = ERR_reason_error_string(code);
    return "TLS handshake failed: " + lowerFirst(text ? text : "unknown error");
}

// The server certificate's names, once it has been seen, accepted or not.
void traceCertificate(const Endpoint& endpoint, const ChainCheck& check) {
    if (!check.certificateSeen || check.subject.empty()) return;
    trace(endpoint, "server certificate subject " + check.subject + ", issuer " + check.issuer);
}

Result<SslPtr> handshake(const Endpoint& endpoint, const HostPort& target, int fd, const NetDeadline& deadline) {
    const auto started = Clock::now();
    ChainCheck check;
    check.roots = endpoint.roots;
    check.host = target.host;
    check.keepNames = static_cast<bool>(endpoint.trace);
    SslPtr ssl = newSession(fd, check);
    if (!ssl) return connectError(endpoint.address, "TLS handshake failed: could not set up TLS");
    ERR_clear_error();
    for (;;) {
        int result = SSL_connect(ssl.get());
        if (result == 1) break;
        int error = SSL_get_error(ssl.get(), result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (auto ended = waitUntilReady(fd, error == SSL_ERROR_WANT_WRITE, deadline)) {
                traceCertificate(endpoint, check);
                return fromNetFailure(*ended, endpoint.address);
            }
            continue;
        }
        traceCertificate(endpoint, check);
        return connectError(endpoint.address, handshakeFailure(ssl.get(), result, check));
    }
    traceCertificate(endpoint, check);
    // The check lives on this stack only: nothing may call it later.
    SSL_CTX_set_cert_verify_callback(SSL_get_SSL_CTX(ssl.get()), nullptr, nullptr);
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl.get(), &protocol, &length);
    if (length != 2 || protocol[0] != 'h' || protocol[1] != '2')
        return connectError(endpoint.address, "TLS handshake failed: server does not offer HTTP/2");
    trace(endpoint, std::string("TLS handshake done, ") + SSL_get_version(ssl.get()) + ", " + timeSince(started));
    return ssl;
}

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
        if (!answered_ && Clock::now() >= answerBy_) recordFailure(noAnswer(address_));
        shutdownBoth(local_.fd());
        shutdownBoth(network_.fd());
    }

private:
    struct Wants {
        bool networkRead = false, networkWrite = false, localRead = false, localWrite = false;
    };

    // One round of progress in both directions; false when the connection is over.
    bool step() {
        Wants wants;
        bool progress = false;
        if (!fromLocal(wants, progress) || !toNetwork(wants, progress)) return false;
        if (!fromNetwork(wants, progress) || !toLocal(wants, progress)) return false;
        if (localClosed_ && outgoing_.empty()) return false;
        if (networkClosed_ && incoming_.empty()) return false;
        return progress || wait(wants);
    }

    bool fromLocal(Wants& wants, bool& progress) {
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
            answered_ = true;
            progress = true;
            return true;
        }
        int error = SSL_get_error(ssl_.get(), got);
        if (error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL || error == SSL_ERROR_SSL) {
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
        int timeout = -1;
        if (!answered_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(answerBy_ - Clock::now()).count();
            if (left <= 0) return false;
            timeout = static_cast<int>(left) + 1;
        }
        int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) return false;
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
    constexpr auto kSlice = std::chrono::milliseconds(20);
    for (;;) {
        auto received = bytesReceived(watched.fd());
        if (!received || *received > 0) return;  // answered, or the system cannot tell
        auto now = Clock::now();
        if (now >= answerBy) break;
        pollfd request{watched.fd(), POLLIN, 0};
        auto slice = std::min<Clock::duration>(kSlice, answerBy - now);
        ::poll(&request, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    }
    recordFailure(noAnswer(address));
    shutdownBoth(watched.fd());
}

grpc::ChannelArguments channelArguments(const HostPort& target) {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
    args.SetMaxReceiveMessageSize(kMaxAnswerBytes);
    bool ipv6 = target.host.find(':') != std::string::npos;
    args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, (ipv6 ? "[" + target.host + "]" : target.host) + ":" + target.port);
    return args;
}

// Whether the server of a plaintext endpoint answers a TLS handshake: a new
// connection and a handshake that ends at the server's certificate.
bool expectsTls(const std::string& address) {
    Endpoint endpoint;
    endpoint.address = address;
    auto target = splitHostPort(address);
    if (!target) return false;
    NetDeadline deadline{Clock::now() + kTlsLookTimeout, {}};
    auto connected = connectTarget(endpoint, *target, deadline);
    if (!connected) return false;
    ChainCheck check;
    check.host = target->host;
    check.lookOnly = true;
    SslPtr ssl = newSession(connected->fd(), check);
    if (!ssl) return false;
    for (;;) {
        int result = SSL_connect(ssl.get());
        if (result == 1) return true;
        int error = SSL_get_error(ssl.get(), result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
        if (waitUntilReady(connected->fd(), error == SSL_ERROR_WANT_WRITE, deadline)) break;
    }
    ERR_clear_error();
    return check.certificateSeen;
}

}  // namespace

Result<std::shared_ptr<grpc::Channel>> openChannel(const Endpoint& endpoint,
                                                   const std::function<bool()>& cancelled) {
    startConnection(endpoint);
    auto target = splitHostPort(endpoint.address);
    if (!target) {
        grpc::ChannelArguments args;
        args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
        args.SetMaxReceiveMessageSize(kMaxAnswerBytes);
        auto credentials = endpoint.tls ? verifiedTlsCredentials(endpoint.roots, endpoint.address,
                                                                 std::make_shared<TlsRefusal>())
                                        : grpc::InsecureChannelCredentials();
        return grpc::CreateCustomChannel(endpoint.address, credentials, args);
    }
    const auto answerBy = Clock::now() + endpoint.timeout;
    NetDeadline deadline{answerBy, cancelled};

    auto connected = connectTarget(endpoint, *target, deadline);
    if (!connected) return connected.error();
    Socket network = std::move(*connected);
    setNoDelay(network.fd());

    if (!endpoint.tls) {
        Socket watched = duplicate(network.fd());
        if (watched.valid()) std::thread(watchForAnswer, std::move(watched), answerBy, endpoint.address).detach();
        return grpc::CreateCustomInsecureChannelFromFd(endpoint.address, network.release(),
                                                       channelArguments(*target));
    }

    auto session = handshake(endpoint, *target, network.fd(), deadline);
    if (!session) return session.error();
    Socket ours, theirs;
    if (auto failed = makeSocketPair(ours, theirs)) return connectError(endpoint.address, failed->cause);
    auto pump = std::make_shared<TlsPump>(std::move(*session), std::move(network), std::move(ours), answerBy,
                                          endpoint.address);
    std::thread([pump] { pump->run(); }).detach();
    return grpc::CreateCustomInsecureChannelFromFd(endpoint.address, theirs.release(), channelArguments(*target));
}

std::optional<Error> connectionFailure() {
    std::string plaintext;
    {
        std::lock_guard lock(gFailureMutex);
        if (gFailure) return gFailure;
        plaintext = gPlaintextAddress;
    }
    // gRPC reads a TLS server's alert as a broken frame; a look tells why.
    if (!plaintext.empty() && expectsTls(plaintext)) return connectError(plaintext, "server expects TLS");
    return std::nullopt;
}

}  // namespace zarn
