// Pieces of JSON text shared by the message printer and the record printer.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool isValidUtf8(std::string_view text);

// Appends text as a JSON string: quotes, backslash escapes for ", \ and
// control characters (C0 and C1, U+0080-U+009F, as \u00XX), and with
// escapeHtml also <, > and & as \u003c, \u003e, \u0026. Other characters pass
// through; the caller checks UTF-8 first.
void appendJsonString(std::string& out, std::string_view text, bool escapeHtml = false);

// A floating-point value as a JSON number with the fewest digits that read
// back as the same value (of its own width): plain notation for magnitudes
// from 1e-6 below 1e21, exponent form (1e-7, 1e+21) outside. Finite values only.
std::string jsonNumber(double value);
std::string jsonNumber(float value);

}  // namespace zarn
