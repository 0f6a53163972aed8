/*
 * Searches a text line by line for the first SSH public key that holds together.
 * parsePublicKeyText cuts off a line, fields splits it, and keyAt accepts a known type name only
 * if the next field decodes to key bytes that repeat that name. The fields stay views into the
 * caller's text until keyAt copies the results out. A line that fails a check is passed over
 * silently, so the caller gets a key or nothing.
 */
#include "ssh_key_text.h"

#include <array>
#include <cstdint>
#include <vector>

#include "ids.h"

namespace zarn::emu {

namespace {

constexpr std::array<std::string_view, 8> kKeyTypes = {
    "ssh-rsa",
    "ssh-dss",
    "ssh-ed25519",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "sk-ecdsa-sha2-nistp256@openssh.com",
    "sk-ssh-ed25519@openssh.com",
};

bool knownType(std::string_view type) {
    for (auto t : kKeyTypes) {
        if (type == t) return true;
    }
    return false;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits at blanks outside double quotes (options may quote blanks).
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i == line.size()) break;
        size_t start = i;
        bool quoted = false;
        // A quote that is never closed makes the rest of the line one field.
        while (i < line.size() && (quoted || !isBlank(line[i]))) {
            if (line[i] == '"') quoted = !quoted;
            ++i;
        }
        out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The key bytes begin with the type name as a length-prefixed string.
bool blobMatchesType(const std::string& blob, std::string_view type) {
    if (blob.size() < 4) return false;
    // Big-endian; the casts through unsigned char keep bytes above 127 from being sign-extended.
    // 00 00 00 0b gives 11, the length of "ssh-ed25519".
    uint32_t n = (static_cast<uint32_t>(static_cast<unsigned char>(blob[0])) << 24) |
                 (static_cast<uint32_t>(static_cast<unsigned char>(blob[1])) << 16) |
                 (static_cast<uint32_t>(static_cast<unsigned char>(blob[2])) << 8) |
                 static_cast<uint32_t>(static_cast<unsigned char>(blob[3]));
    // The length is compared first, so a huge n never reaches 4 + n or the compare. At least one
    // byte must follow the name.
    return n == type.size() && blob.size() > 4 + n && blob.compare(4, n, type) == 0;
}

// The rest of the line after field `index`, as the comment.
std::string restAfter(std::string_view line, std::string_view field) {
    // The field must be a view into this same line, or the pointer difference means nothing.
    size_t pos = static_cast<size_t>(field.data() + field.size() - line.data());
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    std::string_view rest = line.substr(pos);
    while (!rest.empty() && (isBlank(rest.back()) || rest.back() == '\r')) rest.remove_suffix(1);
    return std::string(rest);
}

std::optional<PublicKeyInfo> keyAt(std::string_view line, const std::vector<std::string_view>& f, size_t i) {
    if (i + 1 >= f.size() || !knownType(f[i])) return std::nullopt;
    std::string_view encoded = f[i + 1];
    // A carriage return is not a blank, so on a CRLF line without a comment it is still attached
    // to the key.
    if (!encoded.empty() && encoded.back() == '\r') encoded.remove_suffix(1);
    auto blob = base64Decode(encoded);
    if (!blob || !blobMatchesType(*blob, f[i])) return std::nullopt;
    PublicKeyInfo info;
    info.type = std::string(f[i]);
    info.fingerprint = "SHA256:" + base64Encode(sha256Raw(*blob), false, false);
    info.comment = restAfter(line, f[i + 1]);
    return info;
}

}  // namespace

std::optional<PublicKeyInfo> parsePublicKeyText(std::string_view text) {
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        size_t start = 0;
        while (start < line.size() && isBlank(line[start])) ++start;
        line.remove_prefix(start);
        if (line.empty() || line[0] == '#' || line == "\r") continue;
        auto f = fields(line);
        if (auto key = keyAt(line, f, 0)) return key;
        if (auto key = keyAt(line, f, 1)) return key;  // after an options field
    }
    return std::nullopt;
}

}  // namespace zarn::emu
