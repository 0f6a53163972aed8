// Windows error codes in the words the rest of the program uses: the C
// library's error numbers where one matches, the system's own text else.
// Included by the Windows twins of the platform layer only.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace zarn {

// The C library's number for the common system errors, so the messages read
// as on other systems ("no such file or directory"); 0 for the rest.
int errnoOf(DWORD code);

// The system's text for a code, lower-cased and without the final stop.
std::string windowsText(DWORD code);

// "<operation> <path>: <text>", as fileError gives on other systems.
Error windowsError(std::string_view operation, std::string_view path, DWORD code);

}  // namespace zarn
