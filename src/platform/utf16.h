// UTF-8 and UTF-16 for the wide-character calls of Windows: the program keeps
// every text, file names included, in UTF-8 and converts at the system call.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

// Invalid input becomes U+FFFD rather than an error: names the system gives
// are shown, never rejected.
std::wstring toUtf16(std::string_view utf8);
std::string toUtf8(std::wstring_view utf16);

}  // namespace zarn
