/*
 * Takes a gRPC target apart into host and port text and offers separate checks on each half. The
 * split itself validates neither, so a port such as "99999" passes through it and is caught only
 * by portOutOfRange.
 */
#include "service/address.h"

#include <algorithm>
#include <string_view>

#include "platform/ip_address.h"

namespace zarn {

std::optional<HostPort> splitHostPort(const std::string& address) {
    std::string_view rest = address;
    for (std::string_view scheme : {"dns:///", "dns:"}) {
        if (rest.starts_with(scheme)) {
            rest.remove_prefix(scheme.size());
            break;
        }
    }
    for (std::string_view other : {"unix:", "unix-abstract:", "ipv4:", "ipv6:", "vsock:"}) {
        if (rest.starts_with(other)) return std::nullopt;
    }
    HostPort result;
    if (rest.starts_with('[')) {
        auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        result.host = std::string(rest.substr(1, close - 1));
        std::string_view after = rest.substr(close + 1);
        if (after.empty()) {
            result.port = "443";
        } else if (after.starts_with(':') && after.size() > 1) {
            result.port = std::string(after.substr(1));
        } else {
            return std::nullopt;
        }
    } else {
        auto colon = rest.rfind(':');
        // Two or more colons mean an unbracketed IPv6 address, so "::1" stays whole and gets port
        // 443, while "host:80" is split.
        if (colon == std::string_view::npos || rest.find(':') != colon) {
            result.host = std::string(rest);  // no port, or a bare IPv6 address
            result.port = "443";
        } else {
            result.host = std::string(rest.substr(0, colon));
            result.port = std::string(rest.substr(colon + 1));
        }
    }
    if (result.host.empty() || result.port.empty()) return std::nullopt;
    return result;
}

bool portOutOfRange(const std::string& port) {
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return false;
    // Leading zeros are dropped, so "00443" is judged as 443 and "000" becomes empty, which counts
    // as out of range. The length test runs before std::stoul, which would throw on an overlong
    // number.
    std::string digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    return digits.empty() || digits.size() > 5 || std::stoul(digits) > 65535;
}

bool isIpAddress(const std::string& host) { return parsesAsIpAddress(host); }

}  // namespace zarn
