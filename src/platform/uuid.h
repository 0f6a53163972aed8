// UUIDs as ids typed on the command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

using Uuid = std::array<std::uint8_t, 16>;

// Reads the textual forms a user may type: 8-4-4-4-12 hexadecimal digits with
// hyphens (either case), the same in braces, the same after "urn:uuid:" (the
// prefix in any case), or 32 hexadecimal digits without hyphens. Anything else
// gives nothing.
std::optional<Uuid> parseUuid(std::string_view text);

// The canonical form: 36 characters, lower-case digits in groups 8-4-4-4-12.
std::string formatUuid(const Uuid& uuid);

}  // namespace zarn
