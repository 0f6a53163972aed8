// What the build recorded about itself: version, commit, date and the
// service address a key entry without one uses.
#pragma once

namespace zarn {

struct BuildInfo {
    static const char* version();
    static const char* commit();
    static const char* date();
    static const char* defaultRemoteAddr();
    static bool isDevelopment();  // version is exactly "dev"
};

}  // namespace zarn
