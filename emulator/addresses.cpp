/*
 * Converts IPv4 text to 32-bit numbers with the first octet in the highest byte, and back, so that
 * ranges can be compared and walked as plain integers. CIDR parsing builds on address parsing and
 * clears the host bits, which keeps a parsed base equal to its first address. Bad text gives
 * nullopt or false, not an exception. The functions share no state.
 */
#include "addresses.h"

#include <arpa/inet.h>

#include <charconv>

namespace zarn::emu {

std::optional<uint32_t> parseIpv4(std::string_view text) {
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        // A leading zero is refused because some parsers read it as octal: "010" fails while "0"
        // passes. Three digits at most keep the value under 1000, so the conversion below cannot
        // overflow.
        if (digits == 0 || digits > 3 || (digits > 1 && text[0] == '0')) return std::nullopt;
        unsigned value = 0;
        std::from_chars(text.data(), text.data() + digits, value);
        if (value > 255) return std::nullopt;
        address = (address << 8) | value;
        text.remove_prefix(digits);
    }
    // Text left after the fourth octet, as in "1.2.3.4.5", makes the whole address invalid.
    if (!text.empty()) return std::nullopt;
    return address;
}

std::string ipv4Text(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

std::string Cidr4::text() const { return ipv4Text(base) + "/" + std::to_string(prefix); }

std::optional<Cidr4> parseCidr4(std::string_view text, bool* hostBitsSet) {
    size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto address = parseIpv4(text.substr(0, slash));
    std::string_view bits = text.substr(slash + 1);
    int prefix = -1;
    auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
    // from_chars accepts a minus sign, so "/-1" parses and is stopped by the range test; "/24x" is
    // stopped because parsing ended early.
    if (!address || bits.empty() || ec != std::errc() || end != bits.data() + bits.size() || prefix < 0 ||
        prefix > 32) {
        return std::nullopt;
    }
    uint32_t mask = prefix == 0 ? 0 : 0xffffffffu << (32 - prefix);
    if (hostBitsSet) *hostBitsSet = (*address & ~mask) != 0;
    return Cidr4{*address & mask, prefix};
}

bool isCidr(std::string_view text) {
    if (parseCidr4(text)) return true;
    size_t slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string address(text.substr(0, slash));
    std::string_view bits = text.substr(slash + 1);
    int prefix = -1;
    auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
    unsigned char buf[16];
    return !bits.empty() && ec == std::errc() && end == bits.data() + bits.size() && prefix >= 0 &&
           prefix <= 128 && inet_pton(AF_INET6, address.c_str(), buf) == 1;
}

bool isPrivateIpv4Range(const Cidr4& cidr) {
    const Cidr4 ranges[] = {{0x0a000000u, 8}, {0xac100000u, 12}, {0xc0a80000u, 16}};
    for (const auto& r : ranges) {
        if (cidr.prefix >= r.prefix && r.contains(cidr.first()) && r.contains(cidr.last())) return true;
    }
    return false;
}

std::optional<uint32_t> lowestFree(uint32_t from, uint32_t to, const std::set<uint32_t>& used) {
    // The counter has 64 bits so that it can pass 0xffffffff; a 32-bit one would wrap to 0 and
    // never end when `to` is the last address. An empty range, with from above to, gives nullopt.
    for (uint64_t a = from; a <= to; ++a) {
        if (!used.count(static_cast<uint32_t>(a))) return static_cast<uint32_t>(a);
    }
    return std::nullopt;
}

}  // namespace zarn::emu
