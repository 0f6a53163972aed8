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

// The records the groups build themselves (not protocol messages), as tables
// show them: a name, every column, and the columns shown by default.
struct RecordKind {
    std::string name;
    Record columns;
    std::vector<std::string> defaults;
};
std::vector<RecordKind> recordKinds();
RecordKind vmRecordKind();
RecordKind searchRecordKind();
RecordKind contextRecordKind();

}  // namespace zarn
