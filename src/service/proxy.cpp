#include "service/proxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "core/text.h"

namespace zarn {
namespace {

// The longest proxy answer header read before the proxy is given up on.
constexpr std::size_t kLongestAnswer = 16 * 1024;

std::string lower(std::string_view text) {
    std::string result(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7f can be.
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

std::string upper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::toupper(c); });
    return result;
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The first of the variables set, in lower then upper case, with its name.
std::pair<std::string, std::string> firstSet(std::initializer_list<const char*> names,
                                             const EnvironmentReader& environment) {
    // A value of nothing but spaces counts as unset: with grpc_proxy=" " and HTTPS_PROXY filled
    // in, the search goes on and returns HTTPS_PROXY.
    for (const char* name : names) {
        for (const std::string& spelled : {std::string(name), upper(name)}) {
            std::string value = environment(spelled.c_str());
            if (!trim(value).empty()) return {spelled, std::string(trim(value))};
        }
    }
    return {};
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it stays as it is, so "p%40ss" becomes "p@ss" while
        // "50%" is unchanged. The bound keeps both digit reads inside the text.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            result += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

// A URL scheme: a letter, then letters, digits, "+", "-" or ".", at most 16.
bool isSchemeName(std::string_view name) {
    auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
    if (name.empty() || name.size() > 16 || !letter(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

// "[http://][user:password@]host[:port][/]" as a proxy.
Result<ProxyServer> parseProxy(const std::string& variable, std::string_view value) {
    auto malformed = [&](const std::string& why) {
        return Error("proxy setting " + variable + " is not usable: " + why);
    };
    if (auto scheme = value.find("://"); scheme != std::string_view::npos) {
        std::string name = lower(value.substr(0, scheme));
        // Only a word that is a scheme is shown: what stands before "://" may
        // be a user and password written in the wrong place.
        if (!isSchemeName(name)) return malformed("the value does not parse as a proxy address");
        if (name != "http") return malformed("scheme \"" + name + "\" is not supported (only http://)");
        value.remove_prefix(scheme + 3);
    }
    if (auto path = value.find('/'); path != std::string_view::npos) {
        if (trim(value.substr(path)) != "/") return malformed("a proxy address has no path");
        value = value.substr(0, path);
    }
    ProxyServer proxy;
    if (auto at = value.rfind('@'); at != std::string_view::npos) {
        proxy.authorization = "Basic " + base64Encode(percentDecoded(value.substr(0, at)));
        value.remove_prefix(at + 1);
    }
    std::string hostPort(value);
    bool namesPort = value.starts_with('[') ? value.find("]:") != std::string_view::npos
                                            : value.find(':') != std::string_view::npos;
    auto split = splitHostPort(namesPort ? hostPort : hostPort + ":80");  // an http proxy's own port
    if (!split || split->host.empty()) return malformed("no proxy host");
    if (split->port.find_first_not_of("0123456789") != std::string::npos) return malformed("a bad port");
    if (portOutOfRange(split->port)) return malformed("a port outside 1-65535");
    proxy.host = split->host;
    proxy.port = split->port;
    return proxy;
}

std::string authority(const HostPort& target) {
    // A colon in the host means IPv6, which needs brackets to keep the port apart: "::1" and "443"
    // give "[::1]:443".
    bool ipv6 = target.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + target.host + "]" : target.host) + ":" + target.port;
}

// Printable ASCII of a proxy's status line, short enough for one line.
std::string printable(std::string_view text) {
    std::string result;
    for (char c : text.substr(0, 120)) result += (c >= 0x20 && c < 0x7f) ? c : '?';
    return result;
}

}  // namespace

std::string ProxyServer::shown() const { return authority({host, port}); }

bool bypassesProxy(const std::string& host, const std::string& noProxyList) {
    std::string name = lower(host);
    std::string_view rest = noProxyList;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string entry = lower(trim(rest.substr(0, comma)));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        // Hosts are compared without brackets, so "[::1]" in the list matches the host "::1".
        if (entry.starts_with('[') && entry.ends_with(']')) entry = entry.substr(1, entry.size() - 2);
        // Stray commas leave empty entries. An empty domain would be a suffix of any name, so it
        // must not reach the comparison below.
        if (entry.empty()) continue;
        if (entry == "*") return true;
        std::string_view domain = entry;
        if (domain.starts_with('.')) domain.remove_prefix(1);
        if (name == domain) return true;
        // The dot check keeps matches on label borders: for "example.com", "api.example.com" has
        // '.' at 15 - 11 - 1 = 3 and matches, "myexample.com" has 'y' at 1 and does not. The size
        // test comes first so that the index cannot wrap below zero.
        if (name.size() > domain.size() && name.ends_with(domain) && name[name.size() - domain.size() - 1] == '.')
            return true;
    }
    return false;
}

Result<std::optional<ProxyServer>> proxyFor(const HostPort& target, const EnvironmentReader& environment) {
    auto [variable, value] = firstSet({"grpc_proxy", "https_proxy", "http_proxy"}, environment);
    if (value.empty()) return std::optional<ProxyServer>{};
    auto noProxy = firstSet({"no_grpc_proxy", "no_proxy"}, environment);
    // Checked before parsing, so a malformed proxy setting is no error for a host that bypasses
    // it.
    if (bypassesProxy(target.host, noProxy.second)) return std::optional<ProxyServer>{};
    auto proxy = parseProxy(variable, value);
    if (!proxy) return proxy.error();
    return std::optional<ProxyServer>(std::move(*proxy));
}

NetErr openTunnel(int fd, const ProxyServer& proxy, const HostPort& target, const NetDeadline& deadline) {
    auto failed = [&](const std::string& cause) { return NetFailure::failed("proxy " + proxy.shown() + cause); };
    std::string request = "CONNECT " + authority(target) + " HTTP/1.1\r\nHost: " + authority(target) + "\r\n";
    if (!proxy.authorization.empty()) request += "Proxy-Authorization: " + proxy.authorization + "\r\n";
    request += "\r\n";
    if (auto ended = sendAll(fd, request, deadline)) {
        // Kinds other than Failed go back unchanged so the caller can still tell them apart; only
        // a plain failure is reworded with the proxy's name.
        if (ended->kind != NetFailure::Kind::Failed) return ended;
        return failed(": " + ended->cause);
    }

    // The answer's header, taken off the socket up to its blank line and not
    // beyond: what follows already belongs to the service.
    std::string header;
    for (;;) {
        std::string peeked;
        if (auto ended = peekSome(fd, peeked, deadline)) {
            if (ended->kind != NetFailure::Kind::Failed) return ended;
            return failed(header.empty() ? ": " + ended->cause : ": connection closed during its answer");
        }
        // Joining the earlier bytes with the new ones finds a blank line that is split between two
        // reads.
        std::string seen = header + peeked;
        auto end = seen.find("\r\n\r\n");
        // Counts only the peeked bytes that belong to the header. With 37 bytes already taken and
        // the blank line starting at 36, it takes 36 + 4 - 37 = 3 and leaves the rest on the
        // socket.
        std::size_t take = end == std::string::npos ? peeked.size() : end + 4 - header.size();
        if (auto lost = discard(fd, take)) return failed(": " + lost->cause);
        header = seen.substr(0, header.size() + take);
        if (end != std::string::npos) break;
        // Tested after the break, so only an answer still without its blank line is given up on.
        if (header.size() > kLongestAnswer) return failed(" sent an answer too long to be HTTP");
    }

    std::string_view status(header);
    status = status.substr(0, status.find("\r\n"));
    // "HTTP/1.1 200" is 12 characters with the space at index 8; the size test makes that index
    // and the three code characters after it valid to read.
    if (!status.starts_with("HTTP/1.") || status.size() < 12 || status[8] != ' ')
        return failed(" does not answer as an HTTP proxy");
    std::string_view code = status.substr(9, 3);
    // Any 2xx code means the tunnel is open; from here on the socket carries the target's bytes.
    if (code[0] == '2') return {};
    return failed(" answered " + printable(trim(status.substr(9))));
}

}  // namespace zarn
