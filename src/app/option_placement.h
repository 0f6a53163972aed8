// Global options may stand anywhere after the program's name. Before the
// global option set parses the command line, the global options found after
// the group word are moved in front of it, in their order, so the context
// and output settings are known before the group runs and the later of two
// values wins.
#pragma once

#include <string>
#include <vector>

namespace zarn {

// The words with every global option (and its value) that follows the group
// or init word moved before that word. A word is a global option only where
// the command and its group define no option of that name; the value of a
// command option is never taken for an option; "--" ends the search.
std::vector<std::string> hoistGlobalOptions(const std::vector<std::string>& words);

}  // namespace zarn
