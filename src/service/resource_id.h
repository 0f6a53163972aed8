// The format of names that users choose for resources.
#pragma once

#include <string_view>

namespace zarn {

// The pattern text, shown in messages so the user sees the rule.
inline constexpr std::string_view kResourceIdPattern = "^[a-z]([a-z0-9-]{0,61}[a-z0-9])?$";

// Whether the name matches the pattern (compiled once).
bool isResourceId(std::string_view name);

}  // namespace zarn
