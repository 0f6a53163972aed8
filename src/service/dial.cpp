// The one connection of a run: TLS with the trusted roots (or plaintext when
// the key entry says so), connected here within ten seconds and ended at once
// by an interrupt (service/transport.h). A connection that fails ends the run
// with its cause.
#include <grpcpp/grpcpp.h>

#include <utility>

#include "core/build_info.h"
#include "service/cancel.h"
#include "service/event_engine.h"
#include "service/session.h"
#include "service/transport.h"

namespace zarn {
namespace {

// The session's address and transport security, with the progress lines and
// the trace's lines about the connection.
Result<Endpoint> endpointOf(const Session& session) {
    Endpoint endpoint;
    endpoint.address = session.target();
    endpoint.tls = !session.disableTls;
    if (CallObserver* observer = session.observer)
        endpoint.trace = [observer](std::string_view line) { observer->connectionNote(line); };
    if (endpoint.tls) {
        session.note(2, "enabling tls connection using system cert pool");
        auto roots = findTrustedRoots();
        if (!roots) return roots.error().wrap("could not get system cert pool for tls connection");
        endpoint.roots = *roots;
        if (endpoint.trace) endpoint.trace("trusted roots from " + rootsSource(endpoint.roots));
    } else {
        session.note(2, "tls disabled");
    }
    session.note(2, "dialing " + endpoint.address);
    return endpoint;
}

}  // namespace

std::string Session::target() const { return address.empty() ? BuildInfo::defaultRemoteAddr() : address; }

Err connect(Session& session) {
    if (session.refusal) return *session.refusal;
    if (session.channel) return {};
    if (auto fetch = std::exchange(session.fetchKey, nullptr)) {
        auto key = fetch();
        if (!key) {
            session.refusal = key.error();
            return key.error();
        }
        session.apiKey = std::move(*key);
    }
    auto endpoint = endpointOf(session);
    if (!endpoint) return endpoint.error();
    auto& process = ProcessContext::get();
    useSmallEventEngine();
    auto channel = openChannel(*endpoint, [&process] { return process.cancelled(); });
    if (!channel) return channel.error();
    session.channel = std::move(*channel);
    return {};
}

}  // namespace zarn
