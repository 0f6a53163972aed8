// Runs a program of the user's (a key command) without a shell and takes the
// first line of its standard output. Its standard error is the program's own
// (it may ask for a passphrase there); its standard input is the terminal when
// ours is one, else nothing. What it prints is kept in memory only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace zarn {

// words: the program (a path, or a name looked up on the PATH) and its
// arguments. The first line of the output without its line end (a trailing
// CR too), or an error naming the program: it could not start, it failed, or
// it did not finish within the limit (it is then ended). A cancel check that
// turns true ends the program as well.
Result<std::string> firstOutputLine(const std::vector<std::string>& words, std::chrono::milliseconds limit,
                                    const std::function<bool()>& cancelled);

// The most of a program's output that is kept: far above any key.
inline constexpr std::size_t kMaxProgramOutput = 64 * 1024;

}  // namespace zarn
