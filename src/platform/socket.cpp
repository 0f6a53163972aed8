// What connecting does on every system: each of a name's addresses in turn.
#include "platform/socket.h"

#include <chrono>
#include <vector>

#include "platform/socket_system.h"

namespace zarn {
namespace {

// Each address in turn until one takes the connection, each with its share
// of the time left (an address that never answers leaves the later ones
// theirs); else the first refusal's cause, or the time-out when none refused.
NetErr connectEach(const std::vector<const addrinfo*>& addresses, const NetDeadline& deadline, Socket& out) {
    NetErr first;
    NetErr timedOut;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        NetDeadline share = deadline;
        const auto left = deadline.at - std::chrono::steady_clock::now();
        if (left.count() > 0) share.at = deadline.at - left + left / static_cast<long>(addresses.size() - i);
        NetErr failed = connectOne(*addresses[i], share, out);
        if (!failed) return {};
        if (failed->kind == NetFailure::Kind::Cancelled) return failed;
        if (failed->kind == NetFailure::Kind::TimedOut) {
            if (!timedOut) timedOut = failed;
        } else if (!first) {
            first = failed;
        }
    }
    if (first) return first;
    return timedOut ? timedOut : NetFailure::failed("no address to connect to");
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
