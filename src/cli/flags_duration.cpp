/*
 * Converts between duration text and a count of nanoseconds. Parsing reads one number and unit
 * pair after another and adds up their products, applying the sign only at the end. Formatting
 * works on the unsigned magnitude and picks its units by size. The option value goes through the
 * parser when it is set and through the formatter when it is listed.
 */
#include "cli/flags_duration.h"

#include <cstdint>
#include <limits>

namespace zarn {
namespace {

using Nanos = std::int64_t;

// The unit at the start of text, in nanoseconds, and its length.
std::optional<std::pair<Nanos, std::size_t>> unitAt(std::string_view text) {
    static constexpr struct {
        std::string_view word;
        Nanos nanos;
    } kUnits[] = {
        {"ns", 1},
        {"us", 1'000},
        {"\xC2\xB5s", 1'000},  // micro sign
        {"\xCE\xBCs", 1'000},  // Greek mu
        {"ms", 1'000'000},
        {"s", 1'000'000'000},
        {"m", 60'000'000'000},
        {"h", 3'600'000'000'000},
    };
    // The word runs up to the next digit or point and must match a unit whole, so "ms" is never
    // taken for "m" and table order doesn't matter. In "1h-30m" the word is "h-", which matches
    // nothing, so a sign inside the text fails.
    std::size_t length = 0;
    while (length < text.size() && (text[length] < '0' || text[length] > '9') && text[length] != '.') ++length;
    std::string_view word = text.substr(0, length);
    for (const auto& unit : kUnits)
        if (unit.word == word) return std::pair{unit.nanos, length};
    return std::nullopt;
}

// Appends the fraction digits of value/scale (scale a power of ten), without
// trailing zeros, after a ".": 1500 / 1000 -> "1.5".
void appendScaled(std::string& out, std::uint64_t value, std::uint64_t scale) {
    out += std::to_string(value / scale);
    std::uint64_t fraction = value % scale;
    if (fraction == 0) return;
    std::string digits;
    // Starting at scale / 10 keeps leading zeros: 1050 over 1000 leaves 50, gives the digits
    // "050", and ends as "1.05".
    for (std::uint64_t s = scale / 10; s > 0; s /= 10) {
        digits += static_cast<char>('0' + fraction / s);
        fraction %= s;
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
}

}  // namespace

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text == "0") return std::chrono::nanoseconds{0};
    // Without this check an empty text or a lone sign would skip the loop and parse as zero.
    if (text.empty()) return std::nullopt;
    constexpr long double kMax = static_cast<long double>(std::numeric_limits<Nanos>::max());
    long double total = 0;
    while (!text.empty()) {
        std::size_t i = 0;
        long double number = 0;
        bool digits = false;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true)
            number = number * 10 + (text[i] - '0');
        if (i < text.size() && text[i] == '.') {
            long double place = 0.1L;
            for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true, place /= 10)
                number += (text[i] - '0') * place;
        }
        // Digits on one side of the point are enough: ".5s" and "1.s" parse, ".s" does not.
        if (!digits) return std::nullopt;
        auto unit = unitAt(text.substr(i));
        if (!unit) return std::nullopt;
        total += number * static_cast<long double>(unit->first);
        if (total > kMax) return std::nullopt;
        text.remove_prefix(i + unit->second);
    }
    // Rounds the magnitude to the nearest nanosecond, so "1.6ns" gives 2 and "-1.6ns" gives -2.
    auto nanos = static_cast<Nanos>(total + 0.5L);
    return std::chrono::nanoseconds{negative ? -nanos : nanos};
}

std::string formatDuration(std::chrono::nanoseconds duration) {
    Nanos count = duration.count();
    std::string out = count < 0 ? "-" : "";
    // Negating after the cast to unsigned also works for the lowest 64-bit value, whose magnitude
    // has no signed form.
    std::uint64_t n = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    if (n == 0) return "0s";
    if (n < 1'000) return out + std::to_string(n) + "ns";
    if (n < 1'000'000) {
        appendScaled(out, n, 1'000);
        return out + "\xC2\xB5s";
    }
    if (n < 1'000'000'000) {
        appendScaled(out, n, 1'000'000);
        return out + "ms";
    }
    std::uint64_t hours = n / 3'600'000'000'000;
    std::uint64_t minutes = n / 60'000'000'000 % 60;
    std::uint64_t secondsNanos = n % 60'000'000'000;
    if (hours > 0) out += std::to_string(hours) + "h";
    // Once hours are written, minutes follow even when zero: 3600 seconds give "1h0m0s", and 90.5
    // seconds give "1m30.5s".
    if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
    appendScaled(out, secondsNanos, 1'000'000'000);
    return out + "s";
}

Err DurationValue::set(std::string_view text) {
    auto parsed = parseDuration(text);
    // A failed parse returns before the assignment, so the earlier value stays.
    if (!parsed) return Error("parse error");
    value_ = *parsed;
    return {};
}

}  // namespace zarn
