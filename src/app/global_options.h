// The options of the program itself, declared once: the global options and
// the options of init. The parser, the usage
// listing, completion and the manual page all read these tables.
#pragma once

#include <string>
#include <vector>

#include "cli/flags.h"
#include "cli/options.h"
#include "cli/run.h"
#include "groups/init.h"

namespace zarn {

// The global options of this build (-session only in a development build).
std::vector<OptionDecl> globalOptions();

// Registers the global options on the set, bound to the record's fields.
void registerGlobalOptions(ZarnCtl& app, FlagSet& set, bool& showVersion, const std::string& configPath);

// A -retries below 0: a usage error.
Err checkRetries(const ZarnCtl& app);

// The options of init.
Options initOptions();

// Registers init's options on the set, bound to the key entry of the record
// and to the answers.
void registerInitOptions(ZarnCtl& app, FlagSet& set, InitAnswers& answers);

}  // namespace zarn
