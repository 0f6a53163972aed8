// Exact decimal numbers for prices: parsed from and printed as text, with
// integer arithmetic only, so a total never shows binary rounding noise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::emu {

class Decimal {
public:
    Decimal() = default;

    // "12", "-0.0145", ".5", "1.", "2.5e-3". Anything else, or more than
    // kMaxScale digits after the point, is refused.
    static std::optional<Decimal> parse(std::string_view text);
    static Decimal fromInt(int64_t value) { return Decimal(value, 0); }

    // Products and sums keep the larger scale of their operands, so that
    // "0.0145" times 2 reads "0.0290". Empty on overflow.
    std::optional<Decimal> times(int64_t factor) const;
    std::optional<Decimal> plus(const Decimal& other) const;

    // The same value without trailing zeros beyond minScale digits after the
    // point: "0.034000" with 4 reads "0.0340"; a smaller scale is kept as it is.
    Decimal trimmed(int minScale) const;

    // -1, 0 or 1, whatever the scales.
    int compare(const Decimal& other) const;
    bool isZero() const { return units_ == 0; }
    int scale() const { return scale_; }

    // Plain notation with exactly scale() digits after the point.
    std::string text() const;
    double toDouble() const;

    static constexpr int kMaxScale = 18;

private:
    Decimal(__int128 units, int scale) : units_(units), scale_(scale) {}
    // The same value at a larger scale; empty on overflow.
    std::optional<Decimal> rescaled(int scale) const;

    __int128 units_ = 0;  // the value times 10^scale_
    int scale_ = 0;
};

}  // namespace zarn::emu
