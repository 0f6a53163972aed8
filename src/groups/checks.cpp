/*
 * Turns missing or unusable command input into error messages that a command can return before it
 * builds a request. The require functions give an empty Err when the input passes, while the two
 * converters give back the narrowed number or an error. No state is kept between calls, so a
 * command can make these checks in whatever order suits its messages.
 */
#include "groups/checks.h"

#include <climits>

#include "service/resource_id.h"

namespace zarn {

Err requireOption(const std::string& value, std::string_view option) {
    if (!value.empty()) return {};
    return Error(std::string(option) + " is a required argument");
}

Err requireId(const std::vector<std::string>& args, std::string_view message) {
    if (!args.empty()) return {};
    return Error(std::string(message));
}

Err requireArg(const std::vector<std::string>& args, std::string_view argName, std::string_view command) {
    if (!args.empty()) return {};
    // The article follows the first letter: ID gives "an ID argument", NAME gives "a NAME
    // argument". The empty test comes first because front() on an empty view is undefined.
    bool vowel = !argName.empty() && std::string_view("AEIOUaeiou").find(argName.front()) != std::string_view::npos;
    return Error(std::string(vowel ? "an " : "a ") + std::string(argName) + " argument is required for the " +
                 std::string(command) + " command");
}

Err requireResourceName(const std::vector<std::string>& args, std::string_view command) {
    // Has to come first, since args.front() below is undefined on an empty vector.
    ZARN_TRY(requireArg(args, "NAME", command));
    if (!isResourceId(args.front()))
        return Error("NAME argument must be in resource id format: " + std::string(kResourceIdPattern));
    return {};
}

namespace {
Error outOfRange(std::string_view option, std::int64_t value) {
    return Error(std::string(option) + " is out of range: " + std::to_string(value));
}
}  // namespace

Result<std::int32_t> toInt32(std::string_view option, std::int64_t value) {
    // Compared while still 64 bits wide: 2147483647 passes and 2147483648 is refused, so the cast
    // below cannot change the value.
    if (value < INT32_MIN || value > INT32_MAX) return outOfRange(option, value);
    return static_cast<std::int32_t>(value);
}

Result<std::uint32_t> toUint32(std::string_view option, std::int64_t value) {
    // Without the lower bound, -1 would become 4294967295 in the cast; that number itself is the
    // largest one accepted.
    if (value < 0 || value > static_cast<std::int64_t>(UINT32_MAX)) return outOfRange(option, value);
    return static_cast<std::uint32_t>(value);
}

}  // namespace zarn
