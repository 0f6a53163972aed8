// The interactive set-up of the configuration file.
#pragma once

#include "core/error.h"
#include "cli/run.h"

namespace zarn {

Err runConfigInitCommand(ZarnCtl& app);

}  // namespace zarn
