// Live identifiers for completion, asked from the service of the current
// context: machines, disks, networks, security groups, SSH keys, projects.
#pragma once

#include <string>
#include <vector>

#include "cli/run.h"
#include "app/command_index.h"

namespace zarn {

// The identifiers of the kind (of the project, where the kind has one); empty
// on any failure. Opens the connection of the run when it is not open yet.
std::vector<std::string> liveIds(ZarnCtl& app, WordKind kind, const std::string& project);

}  // namespace zarn
