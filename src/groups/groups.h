// The command groups reached through the dispatcher. Each handler takes the
// words from the group word on (an alias stays as typed) and makes the service
// clients it needs on the run's connection.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "shell/app.h"
#include "shell/group.h"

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

// Each group's commands as its table declares them.
std::vector<CommandInfo> apiKeyCommands();
std::vector<CommandInfo> authCommands();
std::vector<CommandInfo> billingAccountCommands();
std::vector<CommandInfo> dataCenterCommands();
std::vector<CommandInfo> diskCommands();
std::vector<CommandInfo> networkCommands();
std::vector<CommandInfo> objectStorageCommands();
std::vector<CommandInfo> projectCommands();
std::vector<CommandInfo> searchCommands();
std::vector<CommandInfo> securityGroupCommands();
std::vector<CommandInfo> sshKeyCommands();
std::vector<CommandInfo> virtualMachineCommands();

// The options of the groups that take options before the command word.
Options dataCenterGroupOptions();
Options searchGroupOptions();

}  // namespace zarn
