// The local files that vm create reads: an authorized-keys file taken line by
// line, and a start-up script taken whole as bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/error.h"

namespace zarn {

// A line together with its line feed may take at most this many bytes.
inline constexpr std::size_t kMaxKeyLineBytes = 65536;

// Every line of the file, in order, as it stands: one carriage return before a
// line feed is dropped, an empty line is an empty entry, and a final line feed
// adds nothing. The lines are not parsed as keys. Errors read "could not open
// ssh-key file: ..." or "could not convert ssh-key file: ...".
Result<std::vector<std::string>> readAuthorizedKeys(const std::string& path);

// The file's bytes, unchanged. Errors read "could not read start-script file: ...".
Result<std::string> readStartScript(const std::string& path);

}  // namespace zarn
