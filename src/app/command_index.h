// What completion and the manual page read about the commands: every group
// with its aliases and help line, its commands with their help lines,
// positional words and options.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/run.h"

namespace zarn {

// What a word names; completion offers live identifiers for the kinds that have them.
enum class WordKind {
    Text,
    File,  // the shell completes file names
    VmId,
    DiskId,
    NetworkId,
    SecurityGroupId,
    SshKeyId,
    ProjectId,
    ImageId,
    BootImageId,
    MachineType,
    DataCenterId,
    RegionId,
    BillingAccountId,
    ContextName,
    OutputFormat,
    ColumnList,
    Other,  // an identifier kind completion does not look up
};

struct IndexOption {
    std::string name;         // without the dash
    std::string typeWord;     // "string", "int", "duration", "value"; empty for a switch
    std::string defaultText;  // as the listing shows it; empty when it shows none
    std::string help;
    WordKind valueKind = WordKind::Text;
};

struct IndexPositional {
    std::string name;  // as the usage names it: "NAME", "VM ID"
    WordKind kind = WordKind::Text;
    bool optional = false;
    std::vector<std::string> choices = {};  // the words it takes, when it takes only these
};

struct IndexCommand {
    std::string word;
    std::string help;
    bool listed = true;  // shown in the group's usage
    std::vector<IndexPositional> positionals;
    std::vector<IndexOption> options;
};

struct IndexGroup {
    std::string word;
    std::vector<std::string> aliases;
    std::string help;
    std::string defaultCommand;  // run when no command word is given; may be empty
    std::vector<IndexCommand> commands;
    std::vector<IndexOption> groupOptions = {};  // given before or after the command word
};

// Every group the dispatcher knows, config included, in the global usage's order.
std::vector<IndexGroup> commandIndex(ZarnCtl& app);

// The index form of declared options, in the order of the option listings.
IndexOption indexOption(const OptionDecl& option);
std::vector<IndexOption> indexOptions(Options options);

}  // namespace zarn
