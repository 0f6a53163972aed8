// The connection of a run, made here rather than by gRPC: the address is
// resolved and connected to (through a proxy when the environment names one),
// the TLS handshake runs with OpenSSL, and gRPC is handed the connected
// socket. gRPC then sends its first request in the same flight as the end of
// the handshake instead of waiting a round trip for the server's settings.
//
// Over TLS, gRPC speaks plaintext HTTP/2 on one end of a local socket pair;
// a pump thread of the connection carries the bytes between that pair and the
// TLS session. A thread rather than gRPC's own poller: gRPC offers no hook
// into its event loop for a descriptor of ours, and the thread sleeps in one
// poll() on both descriptors, so it costs nothing between chunks.
//
// On Windows gRPC cannot take a connected socket: it connects itself
// (transport_windows.cpp), and what the systems share is in connection.h.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "service/trusted_roots.h"

namespace grpc {
class Channel;
}

namespace zarn {

struct Endpoint {
    std::string address;                // "host:port" as configured
    bool tls = true;
    TrustedRoots roots;                 // for TLS
    std::chrono::milliseconds timeout{10000};  // for connecting and for the server's first answer
    // Where the trace's lines about the connection go, when a trace is kept:
    // the connection made (through which proxy, how long it took), the
    // server's certificate and the handshake. Proxy credentials never appear.
    std::function<void(std::string_view line)> trace = {};
};

// Opens the connection and returns a channel on it. Errors: "could not
// connect to ADDRESS: CAUSE" (refused, host not found, a TLS refusal, a proxy
// that refuses), "no answer within 10s" when the time runs out, "context
// canceled" when `cancelled` answers true. An address that names no host
// (unix:...) is left to gRPC's own connecting.
Result<std::shared_ptr<grpc::Channel>> openChannel(const Endpoint& endpoint, const std::function<bool()>& cancelled);

// Why the last channel's connection ended, when it ended for a reason of its
// own rather than the service's: "no answer within 10s" when the server
// never answered within the time limit; "could not connect to ADDRESS: server
// expects TLS" when a plaintext connection met a TLS server (looked at with a
// second connection, only after a call failed). A call that fails as
// unavailable reports this instead of gRPC's words.
std::optional<Error> connectionFailure();

// "could not connect to ADDRESS: connection closed by the service", for a
// call that the transport ended (the connection closed or reset under it),
// naming the last channel's address.
Error closedByService();

}  // namespace zarn
