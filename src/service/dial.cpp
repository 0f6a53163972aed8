// The one connection of a run: TLS with the trusted roots (or plaintext when
// the key entry says so), connected here within ten seconds and ended at once
// by an interrupt (service/transport.h). A connection that fails ends the run
// with its cause.
#include <grpcpp/grpcpp.h>

#include "service/address.h"
#include "service/cancel.h"
#include "service/tls_verifier.h"
#include "service/transport.h"
#include "shell/app.h"

namespace zarn {
namespace {

// The key entry's address and transport security, with the progress lines.
Result<Endpoint> endpointOf(ZarnCtl& app) {
    Endpoint endpoint;
    endpoint.address = app.keyConfig.RemoteAddr.empty() ? BuildInfo::defaultRemoteAddr() : app.keyConfig.RemoteAddr;
    endpoint.tls = !app.keyConfig.DisableTLS;
    if (endpoint.tls) {
        app.msg(2, "enabling tls connection using system cert pool");
        auto roots = findTrustedRoots();
        if (!roots) return roots.error().wrap("could not get system cert pool for tls connection");
        endpoint.roots = *roots;
    } else {
        app.msg(2, "tls disabled");
    }
    app.msg(2, "dialing", endpoint.address);
    return endpoint;
}

}  // namespace

// A channel that connects on its first call; the runs that use it make none.
Err ZarnCtl::dialLater() {
    auto endpoint = endpointOf(*this);
    if (!endpoint) return endpoint.error();
    std::shared_ptr<grpc::ChannelCredentials> creds = grpc::InsecureChannelCredentials();
    if (endpoint->tls) {
        auto target = splitHostPort(endpoint->address);
        creds = verifiedTlsCredentials(endpoint->roots, target ? target->host : endpoint->address,
                                       std::make_shared<TlsRefusal>());
    }
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
    args.SetMaxReceiveMessageSize(-1);
    conn = grpc::CreateCustomChannel(endpoint->address, creds, args);
    return {};
}

Err ZarnCtl::dial() {
    auto endpoint = endpointOf(*this);
    if (!endpoint) return endpoint.error();
    auto& process = ProcessContext::get();
    auto channel = openChannel(*endpoint, [&process] { return process.cancelled(); });
    if (!channel) return channel.error();
    conn = std::move(*channel);
    return {};
}

}  // namespace zarn
