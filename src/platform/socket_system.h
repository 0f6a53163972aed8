// The two steps of connecting that differ between systems, for socket.cpp's
// shared loop over a name's addresses. Included by the socket files only.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <memory>
#include <string>

#include "platform/socket.h"

namespace zarn {

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// The host's addresses for the port: "host not found", "unknown port P", or
// the resolver's own words.
NetErr resolve(const std::string& host, const std::string& port, AddrInfoList& out);

// Connects to one address; a failure with the address's own cause.
NetErr connectOne(const addrinfo& at, const NetDeadline& deadline, Socket& out);

}  // namespace zarn
