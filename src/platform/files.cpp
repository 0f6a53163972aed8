// The platform-neutral part of the file layer: messages.
#include "platform/files.h"

#include <cstring>

#include "core/text.h"

namespace zarn {

std::string systemError(int err) { return lowerFirst(std::strerror(err)); }

Error fileError(std::string_view operation, std::string_view path, int err) {
    return Error(std::string(operation) + " " + std::string(path) + ": " + systemError(err));
}

// Picks the largest unit that divides the size exactly, so nothing is rounded: 4194304 gives "4
// MiB", 1572864 gives "1536 KiB", 1536 gives "1536 bytes". The >= tests keep 0 at "0 bytes",
// though it divides evenly.
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024;
    constexpr std::size_t kMiB = kKiB * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

Error lockedTooLong(const std::string& target, std::chrono::milliseconds patience) {
    auto ms = patience.count();
    std::string waited = ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
    return Error(target + " is locked by another process (waited " + waited + ")");
}

}  // namespace zarn
