// Global options may stand anywhere after the program's name. Before the
// global option set parses the command line, the global options found after
// the group word are moved in front of it, in their order, so the context
// and output settings are known before the group runs and the later of two
// values wins.
#pragma once

#include <string>
#include <vector>

namespace zarn {

// The command line split for the global option set: `options`, the global
// options (and their values) from anywhere after the program's name, in their
// order; `rest`, every other word in its order, from the group or init word
// on. A word is a global option only where the command and its group define
// no option of that name; a word that names a known option is never taken
// for the value of the option before it; "--" ends the search. When no group
// word is found (or for help, version and completion) `options` holds every
// word and `rest` none: the global set reads them as a whole.
struct SplitWords {
    std::vector<std::string> options;
    std::vector<std::string> rest;
};
SplitWords hoistGlobalOptions(const std::vector<std::string>& words);

}  // namespace zarn
