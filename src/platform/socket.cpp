// What connecting does on every system: each of a name's addresses in turn.
#include "platform/socket.h"

#include <vector>

#include "platform/socket_system.h"

namespace zarn {
namespace {

// Each address in turn until one takes the connection; else the first one's cause.
NetErr connectEach(const std::vector<const addrinfo*>& addresses, const NetDeadline& deadline, Socket& out) {
    NetErr first;
    for (const addrinfo* at : addresses) {
        NetErr failed = connectOne(*at, deadline, out);
        if (!failed) return {};
        // A timeout or an interrupt holds for the whole run of addresses, as they share one
        // deadline, so only a plain failure moves on to the next.
        if (failed->kind != NetFailure::Kind::Failed) return failed;
        // With a refused first address and an unreachable second, the caller hears "connection
        // refused".
        if (!first) first = failed;
    }
    return first ? first : NetFailure::failed("no address to connect to");
}

// The pointers borrow from the resolver's list, which must outlive the returned vector.
std::vector<const addrinfo*> listOf(const addrinfo* addresses) {
    std::vector<const addrinfo*> list;
    for (const addrinfo* at = addresses; at; at = at->ai_next) list.push_back(at);
    return list;
}

}  // namespace

int Socket::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

NetErr connectTcp(const std::string& host, const std::string& port, const NetDeadline& deadline, Socket& out) {
    AddrInfoList addresses;
    if (auto failed = resolve(host, port, addresses)) return failed;
    return connectEach(listOf(addresses.get()), deadline, out);
}

NetErr connectFirst(const std::vector<std::string>& addresses, const std::string& port, const NetDeadline& deadline,
                    Socket& out) {
    // Owns what list points into. Growth of this vector moves the owning pointers but not the
    // addrinfo records, so pointers taken earlier stay good.
    std::vector<AddrInfoList> resolved;
    std::vector<const addrinfo*> list;
    for (const auto& address : addresses) {
        // One address that does not resolve ends the call before any connection is tried.
        if (auto failed = resolve(address, port, resolved.emplace_back())) return failed;
        list.push_back(resolved.back().get());
    }
    return connectEach(list, deadline, out);
}

}  // namespace zarn
