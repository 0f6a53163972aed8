// Identifiers, secrets and digests: resource names, UUIDs, random keys, SHA-256,
// base64, and the wall clock as protocol timestamps.
#pragma once

#include <google/protobuf/timestamp.pb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::emu {

// Lower-case letters, digits and hyphens, 1 to 63 characters, starting with a
// letter and not ending with a hyphen.
bool isResourceId(std::string_view name);

// A random version-4 UUID in lower-case hyphenated form.
std::string newUuid();

// n random characters of the alphabet, from the system's secure generator.
std::string randomText(size_t n, std::string_view alphabet);
inline constexpr std::string_view kLowerAlnum = "abcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::string_view kUpperAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
inline constexpr std::string_view kBase62 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string sha256Hex(std::string_view data);
std::string sha256Raw(std::string_view data);

std::string base64Encode(std::string_view data, bool urlSafe, bool padded);
// Standard or URL-safe alphabet, padding optional; empty on malformed input.
std::optional<std::string> base64Decode(std::string_view text);

int64_t nowMs();
google::protobuf::Timestamp timestampFromMs(int64_t ms);

}  // namespace zarn::emu
