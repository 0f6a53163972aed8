/*
 * Converts UUIDs between text and 16 bytes. Parsing first strips braces or the URN prefix by exact
 * length, then reduces the rest to 32 characters, and only then checks that these are hexadecimal
 * digits. Formatting goes the other way and gives one form, whatever form was read.
 */
#include "platform/uuid.h"

#include <cctype>

namespace zarn {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kHyphenated = 36;
constexpr std::size_t kPlainDigits = 32;

bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only the text is lowered, so the prefix must be given in lower case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// The 32 digits of a hyphenated or plain form, or empty text when the layout is wrong.
std::string digitsOf(std::string_view text) {
    // Only the length is checked here; parseUuid rejects characters that are not digits.
    if (text.size() == kPlainDigits) return std::string(text);
    if (text.size() != kHyphenated) return {};
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return {};
        } else {
            digits += text[i];
        }
    }
    return digits;
}

}  // namespace

std::optional<Uuid> parseUuid(std::string_view text) {
    std::string_view body = text;
    // The length must be exactly 38, so a lone brace or surrounding spaces match no form.
    if (text.size() == kHyphenated + 2 && text.front() == '{' && text.back() == '}') {
        body = text.substr(1, kHyphenated);
    } else if (text.size() == kUrnPrefix.size() + kHyphenated &&
               startsWithIgnoringCase(text, kUrnPrefix)) {
        body = text.substr(kUrnPrefix.size());
    } else if (text.size() != kHyphenated && text.size() != kPlainDigits) {
        return std::nullopt;
    }
    std::string digits = digitsOf(body);
    if (digits.size() != kPlainDigits) return std::nullopt;
    Uuid uuid{};
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        int high = hexValue(digits[2 * i]);
        int low = hexValue(digits[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Two digits make a byte: "a7" gives 10 << 4 | 7 = 167.
        uuid[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return uuid;
}

std::string formatUuid(const Uuid& uuid) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(kHyphenated);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // Counts bytes, not characters: byte 4 follows 8 digits, byte 6 follows 12.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kDigits[uuid[i] >> 4];
        text += kDigits[uuid[i] & 0xf];
    }
    return text;
}

}  // namespace zarn
