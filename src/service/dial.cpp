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
#include "shell/app.h"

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

Result<Unconnected> makeChannel(ZarnCtl& app) {
    Unconnected made;
    made.address = app.keyConfig.RemoteAddr.empty() ? BuildInfo::defaultRemoteAddr() : app.keyConfig.RemoteAddr;
    made.refusal = std::make_shared<TlsRefusal>();
    std::shared_ptr<grpc::ChannelCredentials> creds;
    if (app.keyConfig.DisableTLS) {
        app.msg(2, "tls disabled");
        creds = grpc::InsecureChannelCredentials();
    } else {
        app.msg(2, "enabling tls connection using system cert pool");
        auto roots = findTrustedRoots();
        if (!roots) return roots.error().wrap("could not get system cert pool for tls connection");
        auto target = splitHostPort(made.address);
        creds = verifiedTlsCredentials(*roots, target ? target->host : made.address, made.refusal);
    }
    app.msg(2, "dialing", made.address);

    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
    args.SetMaxReceiveMessageSize(-1);
    made.channel = grpc::CreateCustomChannel(made.address, creds, args);
    return made;
}

}  // namespace

Err ZarnCtl::dialLater() {
    auto made = makeChannel(*this);
    if (!made) return made.error();
    conn = std::move(made->channel);
    return {};
}

Err ZarnCtl::dial() {
    auto made = makeChannel(*this);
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
            std::string cause = probeConnectFailure(address, !keyConfig.DisableTLS, deadline, cancelled);
            if (!cause.empty()) return connectError(address, cause);
            continue;
        }
        if (state != GRPC_CHANNEL_TRANSIENT_FAILURE) probed = false;
        auto slice = std::min<std::chrono::steady_clock::duration>(kDialSlice, deadline - now);
        channel->WaitForStateChange(state, std::chrono::system_clock::now() + slice);
    }
    conn = std::move(channel);
    return {};
}

}  // namespace zarn
