/*
 * Tries inet_pton as IPv4, then as IPv6; a bracketed or scoped address fails both.
 */
#include <arpa/inet.h>

#include "platform/ip_address.h"

namespace zarn {

bool parsesAsIpAddress(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace zarn
