// The command groups reached through the dispatcher. Each handler takes the
// words from the group word on (an alias stays as typed) and makes the service
// clients it needs on the run's connection.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "shell/app.h"

namespace zarn {

using Words = std::vector<std::string>;

Err runApiKeyCommand(ZarnCtl& app, const Words& words);
Err runAuthCommand(ZarnCtl& app, const Words& words);
Err runBillingAccountCommand(ZarnCtl& app, const Words& words);
Err runDataCenterCommand(ZarnCtl& app, const Words& words);
Err runDisksCommand(ZarnCtl& app, const Words& words);
Err runNetworkCommand(ZarnCtl& app, const Words& words);
Err runObjectStorageCommand(ZarnCtl& app, const Words& words);
Err runProjectCommand(ZarnCtl& app, const Words& words);
Err runSearchCommand(ZarnCtl& app, const Words& words);
Err runSecurityGroupsCommand(ZarnCtl& app, const Words& words);
Err runSshKeyCommand(ZarnCtl& app, const Words& words);
Err runVirtualMachineCommand(ZarnCtl& app, const Words& words);

}  // namespace zarn
