#include "config/key_env.h"

#include "core/text.h"
#include "platform/environment.h"

namespace zarn {

Err applyKeyEnvironment(KeyConfig& key) {
    bool disableTls = key.disableTls;
    if (std::string text = environmentVariable("ZARNCTL_DISABLE_TLS"); !text.empty()) {
        // Read as the option parser reads a boolean.
        auto value = parseBool(text);
        if (!value) {
            return Error("error parsing env vars: error setting flag " + quote("disable-tls") + " from env var " +
                         quote("ZARNCTL_DISABLE_TLS") + ": " + value.error().text());
        }
        disableTls = *value;
    }
    key.disableTls = disableTls;
    // A key kept in a file with CRLF lines arrives with its CR: it is not part of the key.
    if (std::string apiKey = environmentVariable("ZARNCTL_API_KEY"); !apiKey.empty()) {
        key.apiKey = withoutLineEnd(apiKey);
    }
    if (std::string address = environmentVariable("ZARNCTL_REMOTE_ADDR"); !address.empty()) key.remoteAddr = address;
    return {};
}

bool apiKeyFromEnvironment() { return !environmentVariable("ZARNCTL_API_KEY").empty(); }

}  // namespace zarn
