// A span of time as an option value, written as a decimal number with a unit
// (300ms, 1.5s, 5m, 1h30m) and listed in its canonical form ("5m0s").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cli/flags.h"

namespace zarn {

// "1h30m", "2.5s", "500ms", "0": units ns, us (or µs), ms, s, m, h; an optional
// sign. Nothing else parses (a bare number other than 0 has no unit).
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

// The canonical text: "5m0s", "1h0m0s", "1.5s", "250ms", "0s".
std::string formatDuration(std::chrono::nanoseconds duration);

class DurationValue : public FlagValue {
public:
    explicit DurationValue(std::chrono::nanoseconds initial = {}) : value_(initial) {}

    Err set(std::string_view text) override;
    std::string str() const override { return formatDuration(value_); }
    std::string_view typeWord() const override { return "duration"; }
    std::string zeroText() const override { return "0s"; }

    std::chrono::nanoseconds get() const { return value_; }

private:
    std::chrono::nanoseconds value_;
};

}  // namespace zarn
