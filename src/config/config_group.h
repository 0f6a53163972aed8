// The config group: show, current and use.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "shell/app.h"
#include "shell/group.h"

namespace zarn {

Err runConfigCommand(ZarnCtl& app, const std::vector<std::string>& words);
void showConfigUsage(ZarnCtl& app, std::ostream& os);
std::vector<CommandInfo> configCommands();

}  // namespace zarn
