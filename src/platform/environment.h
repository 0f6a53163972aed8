// Reading the process environment in the program's own encoding, UTF-8.
#pragma once

#include <string>

namespace zarn {

// The variable's value; empty when it is unset or set to nothing, which every
// reader here treats alike. On Windows the value is read in UTF-16 and
// converted, so a path in it keeps characters outside the ANSI code page.
std::string environmentVariable(const char* name);

}  // namespace zarn
