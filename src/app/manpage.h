// The manual page zarnctl(1), written from the same declarations the program
// runs on: groups, commands, their options and positional words.
#pragma once

#include <ostream>

#include "core/error.h"
#include "cli/run.h"

namespace zarn {

// Writes the page in man(7) markup (an error only when the stream fails).
Err writeManPage(ZarnCtl& app, std::ostream& out);

}  // namespace zarn
