/*
 * Copies the getenv value, so later environment changes cannot alter the result.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace zarn {

std::string environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace zarn
