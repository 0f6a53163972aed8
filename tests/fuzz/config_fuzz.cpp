// The configuration loader, through the program's own path: the input is the
// file. Every file loads or is refused; a refusal never quotes the file's
// text (it may hold keys); a loaded file resolves its context without harm,
// and its saved form loads back as the same configuration, the keys it does
// not know included.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <variant>

#include "config/config.h"
#include "fuzz_input.h"

namespace {

const std::string& scratchFile() {
    static const std::string path = [] {
        std::string dir = "/tmp/zarn-config-fuzz-XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr) std::abort();
        return dir + "/zarn.yml";
    }();
    return path;
}

void writeFile(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool sameNodes(const zarn::YamlNode& a, const zarn::YamlNode& b);

bool sameMaps(const zarn::YamlMap& a, const zarn::YamlMap& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first || a[i].verbatimKey != b[i].verbatimKey || !sameNodes(a[i].second, b[i].second))
            return false;
    }
    return true;
}

bool sameNodes(const zarn::YamlNode& a, const zarn::YamlNode& b) {
    if (a.value.index() != b.value.index()) return false;
    if (auto seq = std::get_if<zarn::YamlSeq>(&a.value)) {
        const auto& other = std::get<zarn::YamlSeq>(b.value);
        if (seq->size() != other.size()) return false;
        for (std::size_t i = 0; i < seq->size(); ++i)
            if (!sameNodes((*seq)[i], other[i])) return false;
        return true;
    }
    if (auto map = std::get_if<zarn::YamlMap>(&a.value)) return sameMaps(*map, std::get<zarn::YamlMap>(b.value));
    if (auto text = std::get_if<std::string>(&a.value)) return *text == std::get<std::string>(b.value);
    if (auto verbatim = std::get_if<zarn::YamlVerbatim>(&a.value)) return *verbatim == std::get<zarn::YamlVerbatim>(b.value);
    return true;  // the reader makes no other kind
}

bool sameKeys(const zarn::KeyConfig& a, const zarn::KeyConfig& b) {
    return a.apiKey == b.apiKey && a.disableTls == b.disableTls && a.name == b.name && a.remoteAddr == b.remoteAddr &&
           sameMaps(a.unknown, b.unknown);
}

bool sameContexts(const zarn::ContextConfig& a, const zarn::ContextConfig& b) {
    return a.name == b.name && a.key == b.key && a.billingAccountId == b.billingAccountId &&
           a.dataCenterId == b.dataCenterId && a.projectId == b.projectId && a.regionId == b.regionId &&
           sameMaps(a.unknown, b.unknown);
}

bool sameConfigs(const zarn::Config& a, const zarn::Config& b) {
    if (a.configVersion != b.configVersion || a.currentContext != b.currentContext ||
        a.output.format != b.output.format || a.keys.size() != b.keys.size() || a.contexts.size() != b.contexts.size() ||
        !sameMaps(a.unknown, b.unknown) || !sameMaps(a.output.unknown, b.output.unknown)) {
        return false;
    }
    for (std::size_t i = 0; i < a.keys.size(); ++i)
        if (!sameKeys(a.keys[i], b.keys[i])) return false;
    for (std::size_t i = 0; i < a.contexts.size(); ++i)
        if (!sameContexts(a.contexts[i], b.contexts[i])) return false;
    return true;
}

// A message may name a key entry (`key entry "NAME"`, as config list shows
// it): that name is taken out before the check below.
std::string withoutEntryNames(std::string message) {
    constexpr std::string_view kEntry = "key entry \"";
    for (std::size_t at = message.find(kEntry); at != std::string::npos; at = message.find(kEntry, at)) {
        std::size_t end = at + kEntry.size();
        while (end < message.size() && message[end] != '"') end += message[end] == '\\' ? 2 : 1;
        message.erase(at, std::min(end + 1, message.size()) - at);
    }
    return message;
}

// Runs of 16 or more letters, digits and underscores (what a key looks like)
// never appear in an error: the messages name lines, kinds and key entries only.
void checkNoTextQuoted(std::string_view input, const std::string& fullMessage) {
    const std::string message = withoutEntryNames(fullMessage);
    auto keyChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    std::size_t i = 0;
    while (i < input.size()) {
        if (!keyChar(input[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < input.size() && keyChar(input[i])) ++i;
        if (i - start >= 16) ZARN_FUZZ_CHECK(message.find(input.substr(start, i - start)) == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = zarn::fuzz::bytes(data, size);
    const std::string& path = scratchFile();
    writeFile(path, input);
    auto config = zarn::loadConfig(path);
    if (!config) {
        checkNoTextQuoted(input, config.error().text());
        return 0;
    }
    auto found = config->findByName("");
    if (found.hasKey) ZARN_FUZZ_CHECK(found.hasContext && !found.error);

    std::string saved = zarn::encodeConfig(*config);
    if (saved.size() > zarn::kMaxConfigSize) return 0;  // a save refuses it
    writeFile(path, saved);
    auto again = zarn::loadConfig(path);
    ZARN_FUZZ_CHECK(again.ok());
    ZARN_FUZZ_CHECK(sameConfigs(*config, *again));
    ZARN_FUZZ_CHECK(zarn::encodeConfig(*again) == saved);
    return 0;
}
