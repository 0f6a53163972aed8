// -jq: the expression compiled before the configuration is read, the output
// options it cannot go with refused, and standard output put through it.
#pragma once

#include "cli/run.h"

namespace zarn {

// Compiles -jq's expression when the command line gives one (the variable
// ZARNCTL_JQ is never read), makes the output JSON and puts standard output
// through the filter. A usage error: an expression that does not compile, or
// -o table, -o yaml, -columns or -no-header beside it on the command line.
Err startQuery(ZarnCtl& app);

// Filters the rest of standard output (a line not ended is dropped unless the
// command completed); the filter's run-time error, if any.
Err finishQuery(ZarnCtl& app, bool completed);

}  // namespace zarn
