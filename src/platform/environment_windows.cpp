// The narrow environment of a Windows program is in the ANSI code page, which
// cannot hold every file name: the wide one is read instead.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/environment.h"
#include "platform/utf16.h"

namespace zarn {

std::string environmentVariable(const char* name) {
    const std::wstring wideName = toUtf16(name);
    std::wstring value(64, L'\0');
    for (;;) {
        DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) return std::string();  // unset, or empty
        if (length < value.size()) {
            value.resize(length);
            return toUtf8(value);
        }
        value.resize(length);  // too small: `length` counts the terminator
    }
}

}  // namespace zarn
