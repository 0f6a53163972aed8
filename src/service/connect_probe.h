// Why a connection could not be opened. gRPC's channel tells only that it
// failed; after a failure the steps it takes are tried once more here, each
// on its own: resolving the host, connecting, and for TLS the handshake.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace zarn {

// The cause in plain words ("connection refused", "host not found", "server
// does not speak TLS", ...), or empty when every step succeeds, the address
// names no host, time runs out or `cancelled` answers true.
std::string probeConnectFailure(const std::string& address, bool tls,
                                std::chrono::steady_clock::time_point deadline,
                                const std::function<bool()>& cancelled);

}  // namespace zarn
