// Text helpers shared across the program.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

// A text in double quotes with backslash escapes, as %q prints it: printable
// characters as they are, \a \b \f \n \r \t \v \\ \", other control characters
// and invalid UTF-8 bytes as \x.., non-printable code points as \u.... or \U........
std::string quote(std::string_view text);

}  // namespace zarn
