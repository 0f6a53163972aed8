// The one connection of a run: TLS with the trusted roots (or plaintext when
// the key entry says so), a blocking connect bounded at ten seconds that an
// interrupt ends at once. A connection that fails ends the wait with its
// cause: the refused certificate, or what a probe of the address finds.
#include <grpcpp/grpcpp.h>

#include <chrono>

#include "service/address.h"
#include "service/cancel.h"
#include "service/connect_probe.h"
#include "service/tls_verifier.h"
#include "core/build_info.h"
#include "service/session.h"

namespace zarn {
namespace {

constexpr auto kDialTimeout = std::chrono::seconds(10);
constexpr auto kDialSlice = std::chrono::milliseconds(20);

Error connectError(const std::string& address, const std::string& cause) {
    return Error("could not connect to " + address + ": " + cause);
}

// The channel to the key entry's address with the run's transport security.
struct Unconnected {
    std::string address;
    std::shared_ptr<grpc::Channel> channel;
    std::shared_ptr<TlsRefusal> refusal;
};

Result<Unconnected> makeChannel(const Session& session) {
    Unconnected made;
    made.address = session.target();
    made.refusal = std::make_shared<TlsRefusal>();
    std::shared_ptr<grpc::ChannelCredentials> creds;
    if (session.disableTls) {
        session.note(2, "tls disabled");
        creds = grpc::InsecureChannelCredentials();
    } else {
        session.note(2, "enabling tls connection using system cert pool");
        auto roots = findTrustedRoots();
        if (!roots) return roots.error().wrap("could not get system cert pool for tls connection");
        auto target = splitHostPort(made.address);
        creds = verifiedTlsCredentials(*roots, target ? target->host : made.address, made.refusal);
    }
    session.note(2, "dialing " + made.address);

    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
    args.SetMaxReceiveMessageSize(kMaxAnswerBytes);
    made.channel = grpc::CreateCustomChannel(made.address, creds, args);
    return made;
}

}  // namespace

std::string Session::target() const { return address.empty() ? BuildInfo::defaultRemoteAddr() : address; }

Err connect(Session& session) {
    if (session.refusal) return *session.refusal;
    if (session.channel) return {};
    auto made = makeChannel(session);
    if (!made) return made.error();
    const std::string& address = made->address;
    auto& channel = made->channel;
    auto& refusal = made->refusal;

    auto& process = ProcessContext::get();
    auto cancelled = [&process] { return process.cancelled(); };
    auto deadline = std::chrono::steady_clock::now() + kDialTimeout;
    bool probed = false;  // during the current failure
    for (;;) {
        grpc_connectivity_state state = channel->GetState(true);
        if (state == GRPC_CHANNEL_READY) break;
        if (process.cancelled()) return Error("context canceled");
        if (auto reason = refusal->reason()) return connectError(address, *reason);
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return Error("context deadline exceeded");
        if (state == GRPC_CHANNEL_TRANSIENT_FAILURE && !probed) {
            // A cause the probe cannot name leaves gRPC to try again until the deadline.
            probed = true;
            std::string cause = probeConnectFailure(address, !session.disableTls, deadline, cancelled);
            if (!cause.empty()) return connectError(address, cause);
            continue;
        }
        if (state != GRPC_CHANNEL_TRANSIENT_FAILURE) probed = false;
        auto slice = std::min<std::chrono::steady_clock::duration>(kDialSlice, deadline - now);
        channel->WaitForStateChange(state, std::chrono::system_clock::now() + slice);
    }
    session.channel = std::move(channel);
    return {};
}

}  // namespace zarn
