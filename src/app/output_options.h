// The output options of the command line (-output, -o, -json, -columns,
// -no-header) and the file's output.format made into the run's settings.
#pragma once

#include <string>
#include <vector>

#include "cli/run.h"

namespace zarn {

// The format the options name, checked before anything else is done: a
// usage error for an unknown format word.
Err checkOutputWords(const ZarnCtl& app);

// Settles app.output from the options and the file's format: -json first,
// then -output/-o/ZARNCTL_OUTPUT, then the file. A usage error for columns or
// -no-header without a table, or a malformed column list.
Err settleOutput(ZarnCtl& app);

// The formats -output takes, for completion and the manual page.
std::vector<std::string> outputFormatWords();

}  // namespace zarn
