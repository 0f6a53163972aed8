// The home directory on Windows: %USERPROFILE%, else the profile folder the
// system keeps for the user.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/environment.h"
#include "platform/home.h"
#include "platform/utf16.h"

namespace zarn {

const char kPathSeparator = '\\';
const char kPathListSeparator = ';';

Result<std::string> homeDirectory() {
    if (std::string profile = environmentVariable("USERPROFILE"); !profile.empty()) return profile;
    PWSTR folder = nullptr;
    HRESULT found = SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder);
    std::string path = SUCCEEDED(found) && folder ? toUtf8(folder) : std::string();
    CoTaskMemFree(folder);
    if (!path.empty()) return path;
    return Error(
        "could not determine the home directory: %USERPROFILE% is not set and the system has no profile folder for "
        "the user");
}

}  // namespace zarn
