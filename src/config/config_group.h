// The config group: show, current and use.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "shell/app.h"

namespace zarn {

Err runConfigCommand(ZarnCtl& app, const std::vector<std::string>& words);
void showConfigUsage(ZarnCtl& app);

}  // namespace zarn
