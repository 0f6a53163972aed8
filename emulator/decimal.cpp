#include "decimal.h"

#include <algorithm>
#include <cstdlib>

namespace zarn::emu {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Keeps magnitudes far from the edge of __int128 so that aligning scales stays exact.
constexpr __int128 kLimit = static_cast<__int128>(1000000000000000000LL) * 1000000000000000000LL;

bool withinLimit(__int128 v) { return v <= kLimit && v >= -kLimit; }

// Fits up to n = 38; beyond that the product overflows and the result is empty.
std::optional<__int128> pow10(int n) {
    __int128 r = 1;
    for (int i = 0; i < n; ++i) {
        if (__builtin_mul_overflow(r, static_cast<__int128>(10), &r)) return std::nullopt;
    }
    return r;
}

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    __int128 units = 0;
    int scale = 0;
    int digits = 0;
    auto addDigit = [&](char c) {
        // The units before this step are at most 10^36, so ten times them plus a digit still fits
        // in 128 bits, and withinLimit can judge the result afterwards.
        units = units * 10 + (c - '0');
        ++digits;
        return withinLimit(units);
    };
    while (i < text.size() && isDigit(text[i])) {
        if (!addDigit(text[i++])) return std::nullopt;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            if (!addDigit(text[i++])) return std::nullopt;
            ++scale;
        }
    }
    // Refuses an empty text, a lone sign or point, and an exponent without a number before it.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
        if (i == text.size()) return std::nullopt;
        int exponent = 0;
        while (i < text.size() && isDigit(text[i])) {
            exponent = exponent * 10 + (text[i++] - '0');
            // Checked at each digit, so a long run of digits cannot overflow the int.
            if (exponent > 2 * kMaxScale) return std::nullopt;
        }
        if (expNegative) {
            scale += exponent;
        } else if (exponent <= scale) {
            scale -= exponent;
        } else {
            // The exponent reaches past the digits given: "2.5e3" has 25 units at scale 1, so they
            // are multiplied by 10^2 to 2500 at scale 0.
            auto factor = pow10(exponent - scale);
            if (!factor || __builtin_mul_overflow(units, *factor, &units) || !withinLimit(units)) {
                return std::nullopt;
            }
            scale = 0;
        }
    }
    // The scale is judged only after the exponent: 20 digits after the point with e2 leave 18,
    // which passes. Leftover characters refuse the whole text.
    if (i != text.size() || scale > kMaxScale) return std::nullopt;
    return Decimal(negative ? -units : units, scale);
}

std::optional<Decimal> Decimal::rescaled(int scale) const {
    if (scale < scale_ || scale > kMaxScale) return std::nullopt;
    auto factor = pow10(scale - scale_);
    __int128 units = 0;
    if (!factor || __builtin_mul_overflow(units_, *factor, &units) || !withinLimit(units)) {
        return std::nullopt;
    }
    return Decimal(units, scale);
}

std::optional<Decimal> Decimal::times(int64_t factor) const {
    __int128 units = 0;
    if (__builtin_mul_overflow(units_, static_cast<__int128>(factor), &units) || !withinLimit(units)) {
        return std::nullopt;
    }
    return Decimal(units, scale_);
}

std::optional<Decimal> Decimal::plus(const Decimal& other) const {
    int scale = std::max(scale_, other.scale_);
    auto a = rescaled(scale);
    auto b = other.rescaled(scale);
    if (!a || !b) return std::nullopt;
    __int128 units = a->units_ + b->units_;  // both within kLimit: no overflow
    if (!withinLimit(units)) return std::nullopt;
    return Decimal(units, scale);
}

Decimal Decimal::trimmed(int minScale) const {
    Decimal d = *this;
    while (d.scale_ > minScale && d.units_ % 10 == 0) {
        d.units_ /= 10;
        --d.scale_;
    }
    return d;
}

int Decimal::compare(const Decimal& other) const {
    int scale = std::max(scale_, other.scale_);
    auto a = rescaled(scale);
    auto b = other.rescaled(scale);
    if (a && b) return a->units_ < b->units_ ? -1 : (a->units_ > b->units_ ? 1 : 0);
    // Only reachable near the limits; the doubles order such values correctly.
    double x = toDouble(), y = other.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}

std::string Decimal::text() const {
    __int128 magnitude = units_ < 0 ? -units_ : units_;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude > 0);
    // Pads so that a digit stands before the point: 145 at scale 4 gets two zeros, "00145", and
    // the point then makes it "0.0145".
    if (static_cast<int>(digits.size()) <= scale_) {
        digits.insert(0, static_cast<size_t>(scale_ - static_cast<int>(digits.size()) + 1), '0');
    }
    if (scale_ > 0) digits.insert(digits.end() - scale_, '.');
    if (units_ < 0) digits.insert(digits.begin(), '-');
    return digits;
}

double Decimal::toDouble() const { return std::strtod(text().c_str(), nullptr); }

}  // namespace zarn::emu
