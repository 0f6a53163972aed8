// The configuration loader, through the program's own path: the input is the
// file. Every file loads or is refused; a refusal never quotes the file's
// text (it may hold keys); a loaded file resolves its context without harm,
// and its saved form loads back as the same configuration, the keys it does
// not know included.
#include <stdlib.h>
#include <unistd.h>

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
    return a.ApiKey == b.ApiKey && a.DisableTLS == b.DisableTLS && a.Name == b.Name && a.RemoteAddr == b.RemoteAddr &&
           sameMaps(a.Unknown, b.Unknown);
}

bool sameContexts(const zarn::ContextConfig& a, const zarn::ContextConfig& b) {
    return a.Name == b.Name && a.Key == b.Key && a.BillingAccountID == b.BillingAccountID &&
           a.DataCenterID == b.DataCenterID && a.ProjectID == b.ProjectID && a.RegionID == b.RegionID &&
           sameMaps(a.Unknown, b.Unknown);
}

bool sameConfigs(const zarn::Config& a, const zarn::Config& b) {
    if (a.ConfigVersion != b.ConfigVersion || a.CurrentContext != b.CurrentContext ||
        a.Output.Format != b.Output.Format || a.Keys.size() != b.Keys.size() || a.Contexts.size() != b.Contexts.size() ||
        !sameMaps(a.Unknown, b.Unknown) || !sameMaps(a.Output.Unknown, b.Output.Unknown)) {
        return false;
    }
    for (std::size_t i = 0; i < a.Keys.size(); ++i)
        if (!sameKeys(a.Keys[i], b.Keys[i])) return false;
    for (std::size_t i = 0; i < a.Contexts.size(); ++i)
        if (!sameContexts(a.Contexts[i], b.Contexts[i])) return false;
    return true;
}

// Runs of 16 or more letters, digits and underscores (what a key looks like)
// never appear in an error: the messages name lines and kinds only.
void checkNoTextQuoted(std::string_view input, const std::string& message) {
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
