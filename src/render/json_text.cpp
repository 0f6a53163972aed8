#include "render/json_text.h"

#include <charconv>
#include <cmath>

namespace zarn {

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain char may be signed, and then bytes from 0x80 up would compare as negative numbers
        // and pass for ASCII.
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The length of the sequence and the range of its second byte, which
        // rules out overlong forms, surrogates and values above U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they end in the rejecting
        // branch together with stray continuation bytes.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // E0 A0 80 is U+0800, the first code point that needs three bytes; a smaller second
            // byte would be overlong.
            if (lead == 0xE0) low = 0xA0;
            // ED 9F BF is U+D7FF; a second byte of A0 would start the surrogates.
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // This must come before the reads below. Since i is less than the size, the subtraction
        // cannot wrap, which comparing i + length would not show as plainly.
        if (text.size() - i < length) return false;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < 0x80 || next > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

void appendJsonString(std::string& out, std::string_view text, bool escapeHtml) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const auto c = static_cast<unsigned char>(ch);
        // The C1 controls (U+0080-U+009F, C2 80-C2 9F in UTF-8) as escapes
        // too: a terminal acts on them (U+009B starts a sequence).
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += "\\u00";
            out += kHex[next >> 4];
            out += kHex[next & 0xF];
            ++i;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || (escapeHtml && (c == '<' || c == '>' || c == '&'))) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

namespace {

template <class F>
std::string shortestNumber(F value, F plainFrom, F plainBelow) {
    // Zero is kept out of the exponent form explicitly, because its magnitude is below plainFrom
    // and it would otherwise print as 0e+00.
    const F magnitude = std::fabs(value);
    const bool exponent = magnitude != 0 && (magnitude < plainFrom || magnitude >= plainBelow);
    char buffer[64];  // plain notation stays below 1e21, so 64 characters suffice
    const auto format = exponent ? std::chars_format::scientific : std::chars_format::fixed;
    // Without a precision argument, to_chars gives the fewest digits that read back exactly. It
    // writes no terminating null, so the end comes from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    std::string text(buffer, result.ptr);
    // A one-digit exponent needs no leading zero: 1e-07 reads better as 1e-7.
    const auto e = text.find('e');
    // The length of 4 covers the e, the sign and two digits. 1e-07 loses its zero, while 1e-10 and
    // 1e+100 stay as they are.
    if (e != std::string::npos && text.size() - e == 4 && text[e + 2] == '0') text.erase(e + 2, 1);
    return text;
}

}  // namespace

std::string jsonNumber(double value) { return shortestNumber(value, 1e-6, 1e21); }

// Widening to double first would print 0.1f as 0.10000000149011612.
std::string jsonNumber(float value) { return shortestNumber(value, 1e-6f, 1e21f); }

}  // namespace zarn
