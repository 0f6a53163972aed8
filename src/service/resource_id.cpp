/*
 * Matches whole names against the shared pattern: "a" and "vm-1" pass, "vm-" and "1vm" fail.
 */
#include "service/resource_id.h"

#include <regex>
#include <string>

namespace zarn {

bool isResourceId(std::string_view name) {
    static const std::regex pattern(std::string(kResourceIdPattern), std::regex::ECMAScript | std::regex::optimize);
    return std::regex_match(name.begin(), name.end(), pattern);
}

}  // namespace zarn
