// The entry point's work and the dispatcher, kept in the library so tests can
// run them with streams of their own.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "cli/run.h"

namespace zarn {

// Runs one command line (the words after the program name); returns the exit status.
int runMain(ZarnCtl& app, const std::vector<std::string>& args);

// The dispatcher: words are those left after the global options (at least one).
Err run(ZarnCtl& app, const std::vector<std::string>& words);

}  // namespace zarn
