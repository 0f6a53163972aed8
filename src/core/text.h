// Text helpers shared across the program.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace zarn {

// A text in double quotes with backslash escapes, as %q prints it: printable
// characters as they are, \a \b \f \n \r \t \v \\ \", other control characters
// and invalid UTF-8 bytes as \x.., non-printable code points as \u.... or \U........
std::string quote(std::string_view text);

// A text from outside (a service message, a word the user typed) made safe
// for a terminal line: control characters and other non-printable code points
// escaped as quote() escapes them (\n, \r, \x1b, \u0085, ...), invalid UTF-8
// bytes as \x..; tabs, quotes and backslashes stay as they are.
std::string escapeControls(std::string_view text);

// A word from outside as a message echoes it: whole up to 256 bytes,
// else its start and "…" (a word of 128 KB must not fill the terminal).
std::string clipWord(std::string_view word);

// Whether a credential can travel as a request header: printable ASCII only
// (a CR, LF, control byte or non-ASCII letter cannot).
bool canTravelAsHeader(std::string_view value);

// A credential as read from a file or a line: without the line end after it.
std::string withoutLineEnd(std::string_view value);

// A system's message in the program's wording: its first letter in lower
// case ("No such file" becomes "no such file").
std::string lowerFirst(std::string text);

// Standard base64 with padding.
std::string base64Encode(std::string_view bytes);

// A boolean as the option parser reads one: 1, t, T, TRUE, true, True and
// their false forms; anything else is "parse error".
Result<bool> parseBool(std::string_view text);

}  // namespace zarn
