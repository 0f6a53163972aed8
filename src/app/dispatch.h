// The entry point's work and the dispatcher, kept in the library so tests can
// run them with streams of their own.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "cli/run.h"

namespace zarn {

// Runs one command line (the words after the program name); returns the exit
// status. A failure is printed once, by reportFailure.
int runMain(ZarnCtl& app, const std::vector<std::string>& args);

// The one printer of a run's failure: in text its line (or its text form: the
// line, a suggestion, the usage), with JSON output the one object
// {"error":{"message","kind","code"}}; a help request's usage on standard
// output. Returns the exit status of its kind: help 0, usage 2, interrupted
// 128 + the signal, every other 1.
int reportFailure(ZarnCtl& app, const Error& error);

// The dispatcher: words are those left after the global options (at least one).
Err run(ZarnCtl& app, const std::vector<std::string>& words);

// The words answered before configuration (see frontEntries); words begin
// with the word itself.
// `help [GROUP [COMMAND]]`: the usage asked for, on standard output.
Err runHelp(ZarnCtl& app, const std::vector<std::string>& words);
// `version`: the version line on standard output.
Err runVersion(ZarnCtl& app, const std::vector<std::string>& words);

}  // namespace zarn
