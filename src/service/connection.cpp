#include "service/connection.h"

#include <grpcpp/support/channel_arguments.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <mutex>

#include "core/text.h"
#include "service/proxy.h"
#include "service/session.h"
#include "service/tls_verifier.h"

namespace zarn {
namespace {

// ---- Failures -------------------------------------------------------------

std::mutex gFailureMutex;
std::optional<Error> gFailure;
std::string gPlaintextAddress;  // the last channel's address, when it is plaintext
std::string gAddress;           // the last channel's address

// How long the look at a plaintext server that failed a call may take.
constexpr auto kTlsLookTimeout = std::chrono::seconds(2);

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

// ---- TLS --------------------------------------------------------------------

struct SslCtxDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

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
    if (check.certificateSeen) traceServerCertificate(endpoint, check.subject, check.issuer);
}

}  // namespace

void traceConnected(const Endpoint& endpoint, const std::string& how, Clock::time_point started) {
    trace(endpoint, "connected to " + endpoint.address + how + " " + timeSince(started));
}

void traceServerCertificate(const Endpoint& endpoint, const std::string& subject, const std::string& issuer) {
    if (!subject.empty()) trace(endpoint, "server certificate subject " + subject + ", issuer " + issuer);
}

void recordFailure(Error error) {
    std::lock_guard lock(gFailureMutex);
    if (!gFailure) gFailure = std::move(error);
}

void startConnection(const Endpoint& endpoint) {
    std::lock_guard lock(gFailureMutex);
    gFailure.reset();
    gPlaintextAddress = endpoint.tls ? "" : endpoint.address;
    gAddress = endpoint.address;
}

Error closedByService() {
    std::lock_guard lock(gFailureMutex);
    // Still an unavailable service for the callers that dial again (a wait).
    return Error::rpc(grpc::StatusCode::UNAVAILABLE,
                      "could not connect to " + gAddress + ": connection closed by the service", ErrorKind::Connection);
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
        traceConnected(endpoint, "", started);
        return socket;
    }
    const ProxyServer& through = **proxy;
    if (auto failed = connectTcp(through.host, through.port, deadline, socket)) {
        if (failed->kind == NetFailure::Kind::Failed) failed->cause = "proxy " + through.shown() + ": " + failed->cause;
        return fromNetFailure(*failed, endpoint.address);
    }
    if (auto failed = openTunnel(socket.fd(), through, target, deadline))
        return fromNetFailure(*failed, endpoint.address);
    traceConnected(endpoint, " through proxy " + through.shown(), started);
    return socket;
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

grpc::ChannelArguments baseChannelArguments() {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
    args.SetMaxReceiveMessageSize(kMaxAnswerBytes);
    return args;
}

grpc::ChannelArguments channelArguments(const HostPort& target) {
    grpc::ChannelArguments args = baseChannelArguments();
    bool ipv6 = target.host.find(':') != std::string::npos;
    args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, (ipv6 ? "[" + target.host + "]" : target.host) + ":" + target.port);
    return args;
}

namespace {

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
