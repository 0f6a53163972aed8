#include "config/init.h"

namespace zarn {

// Replaced by the interactive set-up.
Err runConfigInitCommand(ZarnCtl&) { return Error("init is not available in this build"); }

}  // namespace zarn
