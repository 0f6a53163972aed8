// Every command group, each declared in one file of this folder as a table
// of its commands; the catalog lists them in the order of the global usage.
#pragma once

#include "cli/command.h"

namespace zarn {

GroupEntry apiKeysGroup();
GroupEntry authGroup();
GroupEntry billingAccountsGroup();
GroupEntry configGroup();
GroupEntry dataCentersGroup();
GroupEntry disksGroup();
GroupEntry networksGroup();
GroupEntry objectStorageGroup();
GroupEntry projectsGroup();
GroupEntry searchGroup();
GroupEntry securityGroupsGroup();
GroupEntry sshKeysGroup();
GroupEntry virtualMachinesGroup();

}  // namespace zarn
