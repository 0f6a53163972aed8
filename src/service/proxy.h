// HTTP proxies named by the environment, as gRPC's own channels honour them:
// grpc_proxy, else https_proxy, else http_proxy (each in lower or upper case),
// unless the host is listed in no_grpc_proxy, else no_proxy. The connection
// to the service runs through the proxy as a CONNECT tunnel.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "platform/environment.h"
#include "platform/socket.h"
#include "service/address.h"

namespace zarn {

struct ProxyServer {
    std::string host;
    std::string port;
    // The value of Proxy-Authorization ("Basic ..."), from user:password@ in
    // the setting; empty without. Never part of a message.
    std::string authorization;

    // How messages name the proxy: host and port, never the credentials.
    std::string shown() const;
};

// Reads an environment variable; empty when unset.
using EnvironmentReader = std::function<std::string(const char* name)>;

// The proxy to use for the target, nullopt for a direct connection. A
// setting that is not an http:// proxy address is an error naming the variable.
Result<std::optional<ProxyServer>> proxyFor(const HostPort& target,
                                            const EnvironmentReader& environment = environmentVariable);

// Whether the no-proxy list (comma-separated host names, domain suffixes such
// as ".example.com" or "example.com", IP addresses, or "*") covers the host.
bool bypassesProxy(const std::string& host, const std::string& noProxyList);

// On a socket connected to the proxy, asks for a tunnel to the target and
// reads the answer, taking nothing off the socket that follows it. A refusal
// reads "proxy HOST:PORT answered 403 Forbidden".
NetErr openTunnel(int fd, const ProxyServer& proxy, const HostPort& target, const NetDeadline& deadline);

}  // namespace zarn
