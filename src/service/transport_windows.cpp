// The connection on Windows, where gRPC cannot be handed a connected socket:
// gRPC connects and runs the TLS handshake itself, with the program's own
// check of the certificate chain (service/tls_verifier.h). The connection is
// still made here, before the first call, within the endpoint's time; a
// connection that fails is looked at with one of our own to name its cause.
// The trace has the server certificate (from the check) and the time until
// the channel was ready, which for TLS includes the handshake.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <algorithm>
#include <mutex>

#include "service/connection.h"
#include "service/session.h"
#include "service/tls_verifier.h"

namespace zarn {
namespace {

// How long one wait for the channel's state lasts before the cancel check.
constexpr auto kSlice = std::chrono::milliseconds(20);
// How long the look at an address that refused gRPC may take.
constexpr auto kLookTimeout = std::chrono::seconds(2);

// Why gRPC could not connect: the chain it refused, else what a connection
// of our own meets (refused, host not found, a proxy's answer).
Error whyNotConnected(const Endpoint& endpoint, const HostPort& target, const ChainCheckRecord& check) {
    if (auto reason = check.refusal()) return connectError(endpoint.address, *reason);
    // The look is not the connection: it stays out of the trace.
    Endpoint look = endpoint;
    look.trace = nullptr;
    NetDeadline deadline{Clock::now() + kLookTimeout, {}};
    auto connected = connectTarget(look, target, deadline);
    if (!connected) return connected.error();
    if (endpoint.tls) {
        auto session = handshake(look, target, connected->fd(), deadline);
        if (!session) return session.error();
    } else if (auto failure = connectionFailure()) {  // a TLS server, say
        return *failure;
    }
    return connectError(endpoint.address, "connection failed");
}

}  // namespace

Result<std::shared_ptr<grpc::Channel>> openChannel(const Endpoint& endpoint,
                                                   const std::function<bool()>& cancelled) {
    startConnection(endpoint);
    auto target = splitHostPort(endpoint.address);
    if (target && portOutOfRange(target->port))
        return connectError(endpoint.address, "port " + target->port + " is outside 1-65535");
    auto check = std::make_shared<ChainCheckRecord>();
    grpc::ChannelArguments args = target ? channelArguments(*target) : baseChannelArguments();
    auto credentials = endpoint.tls ? verifiedTlsCredentials(endpoint.roots, target ? target->host : endpoint.address,
                                                             check)
                                    : grpc::InsecureChannelCredentials();
    auto channel = grpc::CreateCustomChannel(endpoint.address, credentials, args);
    if (!target) return channel;

    const auto started = Clock::now();
    const auto answerBy = started + endpoint.timeout;
    auto traceCertificate = [&] {
        if (auto names = check->names()) traceServerCertificate(endpoint, names->subject, names->issuer);
    };
    for (;;) {
        if (cancelled && cancelled()) return Error("context canceled", ErrorKind::Interrupted);
        grpc_connectivity_state state = channel->GetState(true);
        if (state == GRPC_CHANNEL_READY) {
            traceCertificate();
            traceConnected(endpoint, endpoint.tls ? " with TLS" : "", started);
            return channel;
        }
        if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
            traceCertificate();
            return whyNotConnected(endpoint, *target, *check);
        }
        auto now = Clock::now();
        if (now >= answerBy) return noAnswer(endpoint.address);
        auto wake = std::min<Clock::time_point>(now + kSlice, answerBy);
        channel->WaitForStateChange(state, std::chrono::system_clock::now() + (wake - now));
    }
}

}  // namespace zarn
