// Reading and writing the SSH wire encoding: big-endian uint32 and
// length-prefixed byte strings. Shared by the key parser and the agent client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::ssh {

class WireReader {
public:
    explicit WireReader(std::string_view bytes) : rest_(bytes) {}

    std::optional<std::uint32_t> readUint32() {
        if (rest_.size() < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(rest_[i]);
        rest_.remove_prefix(4);
        return value;
    }

    std::optional<std::uint8_t> readByte() {
        if (rest_.empty()) return std::nullopt;
        auto value = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return value;
    }

    // A length-prefixed string; nothing when the length runs past the end.
    std::optional<std::string_view> readString() {
        auto length = readUint32();
        if (!length || *length > rest_.size()) return std::nullopt;
        std::string_view value = rest_.substr(0, *length);
        rest_.remove_prefix(*length);
        return value;
    }

    bool atEnd() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

inline void appendUint32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xff);
}

inline void appendString(std::string& out, std::string_view value) {
    appendUint32(out, static_cast<std::uint32_t>(value.size()));
    out += value;
}

}  // namespace zarn::ssh
