// IPv4 addresses for networks and machines: CIDR prefixes, and the lowest
// free address of a range.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zarn::emu {

struct Cidr4 {
    uint32_t base = 0;  // the network address, host bits zero
    int prefix = 0;
    uint32_t first() const { return base; }
    uint32_t last() const { return prefix == 0 ? 0xffffffffu : base | (0xffffffffu >> prefix); }
    bool contains(uint32_t a) const { return a >= first() && a <= last(); }
    bool overlaps(const Cidr4& o) const { return first() <= o.last() && o.first() <= last(); }
    std::string text() const;
};

std::optional<uint32_t> parseIpv4(std::string_view text);
std::string ipv4Text(uint32_t address);

// "a.b.c.d/n". Host bits may be set here; `hostBitsSet` says so.
std::optional<Cidr4> parseCidr4(std::string_view text, bool* hostBitsSet = nullptr);
// The CIDR syntax of either family, for rule ranges ("0.0.0.0/0", "2001:db8::/32").
bool isCidr(std::string_view text);

bool isPrivateIpv4Range(const Cidr4& cidr);

// The lowest address of [from, to] not in `used`, if any.
std::optional<uint32_t> lowestFree(uint32_t from, uint32_t to, const std::set<uint32_t>& used);

}  // namespace zarn::emu
