// The host and port of a remote address as gRPC reads "host:port".
#pragma once

#include <optional>
#include <string>

namespace zarn {

struct HostPort {
    std::string host;  // without the brackets of an IPv6 address
    std::string port;  // "443" when the address names none
};

// nullopt for targets that name no host, such as "unix:" paths.
std::optional<HostPort> splitHostPort(const std::string& address);

// Whether a port given as digits lies outside 1-65535 (a name such as
// "https" is left to the resolver).
bool portOutOfRange(const std::string& port);

// Whether the host is an IPv4 or IPv6 address rather than a name.
bool isIpAddress(const std::string& host);

}  // namespace zarn
