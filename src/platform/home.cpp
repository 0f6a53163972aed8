/*
 * Joins path parts with the platform's separator and builds the configuration directory from the
 * home directory, passing on its error.
 */
#include "platform/home.h"

namespace zarn {

std::string joinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == kPathSeparator || a.back() == '/') return a + b;
    return a + kPathSeparator + b;
}

Result<std::string> configDirectory() {
    auto home = homeDirectory();
    if (!home) return home.error();
    return joinPath(joinPath(*home, ".config"), "zarn");
}

}  // namespace zarn
