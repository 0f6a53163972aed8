// The options of the program itself, declared once. The parser, the usage
// listing, completion and the manual page all read this table.
#pragma once

#include <string>
#include <vector>

#include "cli/flags.h"
#include "cli/options.h"
#include "cli/run.h"

namespace zarn {

// The global options of this build (-session only in a development build).
std::vector<OptionDecl> globalOptions();

// Registers the global options on the set, bound to the record's fields.
void registerGlobalOptions(ZarnCtl& app, FlagSet& set, bool& showVersion, const std::string& configPath);

// A -retries below 0: a usage error.
Err checkRetries(const ZarnCtl& app);

}  // namespace zarn
