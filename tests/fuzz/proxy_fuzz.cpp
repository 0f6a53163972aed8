// Proxy settings as the environment gives them: any text is a proxy or a
// refusal; a proxy has a host and a port of 1-65535, and a refusal says what
// was wrong in words of its own, never a piece of the setting (which may hold
// a user and password) beyond a scheme name.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "service/proxy.h"

namespace {

bool schemeName(std::string_view name) {
    if (name.empty() || name.size() > 16 || name[0] < 'a' || name[0] > 'z') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
    return true;
}

// A setting of blanks alone counts as unset, as an empty one does.
bool blank(std::string_view setting) {
    for (char c : setting)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

bool ownWords(std::string_view why) {
    for (std::string_view fixed : {"the value does not parse as a proxy address", "a proxy address has no path",
                                   "no proxy host", "a bad port", "a port outside 1-65535"}) {
        if (why == fixed) return true;
    }
    constexpr std::string_view kScheme = "scheme \"";
    constexpr std::string_view kOnly = "\" is not supported (only http://)";
    return why.starts_with(kScheme) && why.ends_with(kOnly) && why.size() > kScheme.size() + kOnly.size() &&
           schemeName(why.substr(kScheme.size(), why.size() - kScheme.size() - kOnly.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string setting(zarn::fuzz::bytes(data, size));
    auto proxy = zarn::proxyFor({"service.example", "443"}, [&](const char* name) {
        return std::string(name) == "https_proxy" ? setting : std::string();
    });
    if (!proxy) {
        constexpr std::string_view kPrefix = "proxy setting https_proxy is not usable: ";
        const std::string& text = proxy.error().text();
        ZARN_FUZZ_CHECK(text.starts_with(kPrefix) && ownWords(std::string_view(text).substr(kPrefix.size())));
        return 0;
    }
    if (!*proxy) {
        ZARN_FUZZ_CHECK(blank(setting));
        return 0;
    }
    const zarn::ProxyServer& server = **proxy;
    ZARN_FUZZ_CHECK(!server.host.empty());
    ZARN_FUZZ_CHECK(!server.port.empty() && server.port.find_first_not_of("0123456789") == std::string::npos);
    ZARN_FUZZ_CHECK(!zarn::portOutOfRange(server.port));
    return 0;
}
