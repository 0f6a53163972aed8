// Helpers shared by the fuzz targets: the input cut into parts, and a check
// that ends the run loudly (a failed invariant is a finding like a crash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::fuzz {

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every NUL byte: words of a command line, or fields.
inline std::vector<std::string> splitAtNul(std::string_view input) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = input.find('\0', start);
        if (end == std::string_view::npos) {
            parts.emplace_back(input.substr(start));
            return parts;
        }
        parts.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
}

// Reads choices and lengths off the front of the input.
class Reader {
public:
    explicit Reader(std::string_view input) : rest_(input) {}
    bool empty() const { return rest_.empty(); }
    std::uint8_t byte() {
        if (rest_.empty()) return 0;
        auto value = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return value;
    }
    std::uint64_t u64() {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | byte();
        return value;
    }
    // A text of up to `limit` bytes, its length taken from the input.
    std::string text(std::size_t limit = 64) {
        std::size_t length = byte() % (limit + 1);
        if (length > rest_.size()) length = rest_.size();
        std::string value(rest_.substr(0, length));
        rest_.remove_prefix(length);
        return value;
    }
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

#define ZARN_FUZZ_CHECK(condition)                                                              \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

}  // namespace zarn::fuzz
