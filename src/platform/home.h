// The user's home directory and the program's configuration directory under
// it, written with the platform's path separator.
#pragma once

#include <string>

#include "core/error.h"

namespace zarn {

// '/' on POSIX systems, '\' on Windows.
extern const char kPathSeparator;
// Between the paths of a list such as SSL_CERT_DIR: ':' on POSIX systems, ';'
// on Windows, where ':' follows the drive letter.
extern const char kPathListSeparator;

// "a" + separator + "b", with no doubled separator when `a` ends in one.
std::string joinPath(const std::string& a, const std::string& b);

// POSIX: $HOME, else the password database's entry for the user.
// Windows: %USERPROFILE%, else the system's profile folder of the user.
Result<std::string> homeDirectory();

// The home directory joined with ".config" and "zarn".
Result<std::string> configDirectory();

}  // namespace zarn
