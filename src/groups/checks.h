// The checks the commands make of their words and option values before
// anything is sent: required options and IDs, resource names, 32-bit ranges.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "core/error.h"

namespace zarn {

// "<option> is a required argument" when the option's value is empty.
Err requireOption(const std::string& value, std::string_view option);

// The command's own message when no positional ID was given.
Err requireId(const std::vector<std::string>& args, std::string_view message);

// "a NAME argument is required for the create command" style checks.
Err requireArg(const std::vector<std::string>& args, std::string_view argName, std::string_view command);

// The NAME of the commands that name a resource by a word the user chose: it
// must be given, in resource id format ("NAME argument must be in resource id
// format: <pattern>"). The command word in the message is the one the
// command is known by, whichever alias was typed.
Err requireResourceName(const std::vector<std::string>& args, std::string_view command);

// An integer option's value for a 32-bit request field; a value that does not
// fit is refused ("page-size is out of range: 2147483648") instead of being cut.
Result<std::int32_t> toInt32(std::string_view option, std::int64_t value);
Result<std::uint32_t> toUint32(std::string_view option, std::int64_t value);

}  // namespace zarn
