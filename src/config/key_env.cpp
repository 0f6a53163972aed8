#include "config/key_env.h"

#include <cstdlib>

#include "core/text.h"

namespace zarn {
namespace {

const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

Err applyKeyEnvironment(KeyConfig& key) {
    bool disableTls = key.disableTls;
    if (const char* text = variable("ZARNCTL_DISABLE_TLS")) {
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
    if (const char* apiKey = variable("ZARNCTL_API_KEY")) key.apiKey = withoutLineEnd(apiKey);
    if (const char* address = variable("ZARNCTL_REMOTE_ADDR")) key.remoteAddr = address;
    return {};
}

bool apiKeyFromEnvironment() { return variable("ZARNCTL_API_KEY") != nullptr; }

}  // namespace zarn
