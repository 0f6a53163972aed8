/*
 * Tries InetPtonA as IPv4, then as IPv6, into a buffer sized for the larger 16-byte result.
 */
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/ip_address.h"

namespace zarn {

bool parsesAsIpAddress(const std::string& host) {
    unsigned char buffer[16];
    return InetPtonA(AF_INET, host.c_str(), buffer) == 1 || InetPtonA(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace zarn
