// Shell completion: the scripts that `zarnctl completion SHELL` prints, and
// the hidden word `__complete` those scripts call with the words typed so far.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "cli/run.h"

namespace zarn {

// The script for bash, zsh or fish; nullopt for any other shell.
std::optional<std::string_view> completionScript(std::string_view shell);

// `completion SHELL`: the script on standard output. Words begin with "completion".
Err runCompletionCommand(ZarnCtl& app, const std::vector<std::string>& words);

// `__complete WORD...`: the candidates for the last word (the one being typed,
// possibly empty), one per line on standard output. The words before it say
// where on the command line it stands: global options, group, command, the
// command's options and its positional words. Live identifiers are asked from
// the service of the current context within a second; any failure ends in no
// candidates and nothing on standard error.
void printCompletions(ZarnCtl& app, const std::vector<std::string>& typed);

}  // namespace zarn
