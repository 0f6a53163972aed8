/*
 * Turns raw bytes into text that can be shown, and checks or reshapes small strings. quote() and
 * escapeControls() share one path: appendEscapedText() walks the input, decodeRune() cuts off one
 * code point at a time, and a callback decides how it is written. The other functions stand alone.
 * None keeps state between calls, and the results are new strings or values, so no order of calls
 * is needed.
 */
#include "core/text.h"

#include <cstdint>

namespace zarn {

namespace {

// Both ends belong to the range.
struct Range {
    char32_t first;
    char32_t last;
};

// Code points shown escaped: controls, format characters, separators other
// than the ASCII space, surrogates, private use, noncharacters, and the large
// unassigned planes. Unassigned points scattered among the assigned blocks are
// treated as printable; the quoted texts of this program are paths, names and
// option values, where they do not occur.
constexpr Range kNotPrintable[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
    {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},
    {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0x1FFFE, 0x1FFFF}, {0x2FFFE, 0x2FFFF},
    {0x323B0, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

bool isPrintable(char32_t r) {
    for (const Range& range : kNotPrintable) {
        if (r >= range.first && r <= range.last) return false;
    }
    return true;
}

// Decodes one UTF-8 sequence at the start of s. Returns its length, or 0 for
// a byte that does not begin a valid sequence (bad lead or continuation byte,
// overlong form, surrogate, beyond U+10FFFF).
std::size_t decodeRune(std::string_view s, char32_t& rune) {
    // Plain char may be signed; without the cast a byte such as 0xC3 could turn negative and fail
    // the range tests below.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Reads the first byte unchecked, so s must not be empty; the loop in appendEscapedText()
    // guarantees that.
    unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        rune = b0;
        return 1;
    }
    std::size_t size;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        size = 2;
        rune = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        size = 3;
        rune = b0 & 0x0F;
        // The second byte settles what the lead byte can't: after 0xE0 a value below 0xA0 would be
        // overlong, after 0xED one above 0x9F would be a surrogate.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        size = 4;
        rune = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid, and this check keeps the loop
    // from reading past it.
    if (s.size() < size) return 0;
    for (std::size_t i = 1; i < size; ++i) {
        unsigned char b = byte(i);
        unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) return 0;
        // Each continuation byte adds six bits: 0xC3 0xA9 starts with 3, then 3 << 6 | 0x29 gives
        // 0xE9.
        rune = (rune << 6) | (b & 0x3F);
    }
    return size;
}

const char kHex[] = "0123456789abcdef";

// Writes the highest digit first, with leading zeros; bits above the asked digits are dropped.
// 0x1b with 2 digits gives "1b".
void appendHex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// The short escapes come first because the quote and the backslash are printable and would
// otherwise be copied as they are. raw holds the bytes r was decoded from.
void appendEscaped(std::string& out, char32_t r, std::string_view raw) {
    switch (r) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
    }
    if (isPrintable(r)) {
        out += raw;
    } else if (r < 0x20 || r == 0x7F) {
        out += "\\x";
        appendHex(out, r, 2);
    } else if (r < 0x10000) {
        out += "\\u";
        appendHex(out, r, 4);
    } else {
        out += "\\U";
        appendHex(out, r, 8);
    }
}

// Appends text with every code point passed through escapeRune(out, rune, raw).
template <class EscapeRune>
void appendEscapedText(std::string& out, std::string_view text, EscapeRune escapeRune) {
    while (!text.empty()) {
        char32_t rune = 0;
        std::size_t size = decodeRune(text, rune);
        // Skips a single byte, so decoding can resume at the next one: 0xE2 0x82 'A' becomes
        // \xe2\x82A and the letter survives.
        if (size == 0) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[0]), 2);
            text.remove_prefix(1);
            continue;
        }
        escapeRune(out, rune, text.substr(0, size));
        text.remove_prefix(size);
    }
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out = "\"";
    appendEscapedText(out, text, appendEscaped);
    out += '"';
    return out;
}

std::string escapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscapedText(out, text, [](std::string& to, char32_t rune, std::string_view raw) {
        // These three bypass appendEscaped(), which would escape them. As backslashes stay single,
        // the result can't be decoded back unambiguously.
        if (rune == '\t' || rune == '"' || rune == '\\') {
            to += raw;
        } else {
            appendEscaped(to, rune, raw);
        }
    });
    return out;
}

std::string clipWord(std::string_view word) {
    constexpr std::size_t kLongestEcho = 256;
    if (word.size() <= kLongestEcho) return std::string(word);
    // word[cut] exists because the word is longer than the limit. If a three-byte character starts
    // at 255, cut steps back from 256 to 255 and the whole character is dropped.
    std::size_t cut = kLongestEcho;
    // Never inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
    return std::string(word.substr(0, cut)) + "…";
}

// An empty value passes, and so does a space.
bool canTravelAsHeader(std::string_view value) {
    for (unsigned char c : value)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// Removes every trailing \r and \n, not just one line end; other blanks stay.
std::string withoutLineEnd(std::string_view value) {
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    return std::string(value);
}

// Test the result with ok() and read it with value(): a Result holding false still converts to
// true in a condition.
Result<bool> parseBool(std::string_view s) {
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
    return Error("parse error");
}

std::string lowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

std::string base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Exact size, four characters for each started group of three: 4 bytes give 6 / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The unsigned casts keep a byte above 0x7F from spreading its sign bits over its
        // neighbours.
        const unsigned triple = static_cast<unsigned char>(bytes[i]) << 16 |
                                static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[triple >> 18 & 63];
        out += kAlphabet[triple >> 12 & 63];
        out += kAlphabet[triple >> 6 & 63];
        out += kAlphabet[triple & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left, and the absent ones count as zero bits. "Hi" gives 0x486900,
        // so the indexes 18, 6 and 36 and one pad: "SGk=".
        unsigned triple = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) triple |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[triple >> 18 & 63];
        out += kAlphabet[triple >> 12 & 63];
        out += rest == 2 ? kAlphabet[triple >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace zarn
