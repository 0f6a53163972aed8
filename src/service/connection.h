// What every system's transport shares (service/transport_*.cpp): the TCP
// connection through the environment's proxy, the TLS handshake with the
// program's certificate check, the channel's settings, and the record of why
// the last connection ended.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/error.h"
#include "platform/socket.h"
#include "service/address.h"
#include "service/transport.h"

namespace grpc {
class ChannelArguments;
}

namespace zarn {

using Clock = std::chrono::steady_clock;

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

// Forgets the last connection's failure; a new connection to `endpoint` begins.
void startConnection(const Endpoint& endpoint);

// Keeps the first cause the connection ended for, which connectionFailure gives.
void recordFailure(Error error);

// "could not connect to ADDRESS: CAUSE".
Error connectError(const std::string& address, const std::string& cause);

// A server that takes the connection and never answers.
Error noAnswer(const std::string& address);

Error fromNetFailure(const NetFailure& failure, const std::string& address);

// The trace's line for a connection made since `started`:
// "connected to ADDRESS<how> in 1.2ms".
void traceConnected(const Endpoint& endpoint, const std::string& how, Clock::time_point started);

// "server certificate subject ..., issuer ...", when the subject is known.
void traceServerCertificate(const Endpoint& endpoint, const std::string& subject, const std::string& issuer);

// A TCP connection to the target, through the environment's proxy if any.
Result<Socket> connectTarget(const Endpoint& endpoint, const HostPort& target, const NetDeadline& deadline);

// A TLS session on the connected socket, the server's chain checked against
// the endpoint's roots and HTTP/2 agreed on.
Result<SslPtr> handshake(const Endpoint& endpoint, const HostPort& target, int fd, const NetDeadline& deadline);

// No retries and the answer size limit.
grpc::ChannelArguments baseChannelArguments();

// The base arguments with the target as the calls' authority.
grpc::ChannelArguments channelArguments(const HostPort& target);

}  // namespace zarn
