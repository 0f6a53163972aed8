// The home directory on POSIX systems.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/environment.h"
#include "platform/home.h"

namespace zarn {

const char kPathSeparator = '/';
const char kPathListSeparator = ':';

Result<std::string> homeDirectory() {
    // An empty HOME counts as unset.
    if (std::string home = environmentVariable("HOME"); !home.empty()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving found null, so both are
    // checked.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir) {
        // Copied, because pw_dir points into the local buffer.
        return std::string(found->pw_dir);
    }
    return Error("could not determine the home directory: $HOME is not set and the password database has no entry");
}

}  // namespace zarn
