// The records the groups build themselves (not protocol messages), as tables
// show them: a name, every column, and the columns shown by default.
#pragma once

#include <string>
#include <vector>

#include "render/output.h"

namespace zarn {

struct RecordKind {
    std::string name;
    Record columns;
    std::vector<std::string> defaults;
    std::string commands = {};  // the commands that print it, as typed
};
std::vector<RecordKind> recordKinds();
RecordKind vmRecordKind();
RecordKind searchRecordKind();
RecordKind contextRecordKind();
RecordKind permissionRecordKind();

}  // namespace zarn
