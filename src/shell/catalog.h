// The catalog of everything the command line accepts after the global options:
// every group word with its aliases, the group's commands as their tables
// declare them (word, usage help line, positional words with their kind,
// options), the group's own options, its line in the global usage, and the
// stage at which the group runs. The dispatcher finds groups here, the global
// usage, `help` and the "did you mean" line read it, and so do shell
// completion and the manual page:
//
//     for (const GroupEntry& group : catalog())
//         for (const CommandInfo& command : group.commands())      // command.word, command.help
//             for (const OptionDecl& option : command.options) ... option.name, option.help ...
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "shell/app.h"
#include "shell/group.h"

namespace zarn {

// A group handler: the words begin with the group word as typed.
using GroupHandler = Err (*)(ZarnCtl& app, const std::vector<std::string>& words);

// When a group runs: after the configuration is read, with or without the connection.
enum class GroupStage {
    Configured,  // config: the file and context, no connection
    Connected,   // every other group: one connection to the service
};

struct GroupEntry {
    std::string_view word;                  // as listed in the global usage
    std::vector<std::string_view> aliases;  // other words for the same group
    GroupStage stage;
    GroupHandler run;
    std::vector<CommandInfo> (*commands)();  // in the order of the group's table
    std::string_view defaultCommand;        // used without a command word; empty: the group acts itself
    std::string_view help;                  // its line in the global usage
    bool basic = false;                     // listed among the basic groups
    Options (*groupOptions)() = nullptr;     // given before the command word
};

// Every group, in the order of the global usage listing.
const std::vector<GroupEntry>& catalog();

// The group named by a word or an alias, or null.
const GroupEntry* findGroupEntry(std::string_view word);

// The global usage's lines of the groups: "  word<tabs>help", basic or other ones.
std::vector<std::string> groupUsageLines(bool basic);

// The options a group takes before its command word (none for most).
Options groupOptionsOf(const GroupEntry& group);

// Every group word and alias.
std::vector<std::string_view> groupWords();

// A command of a group by its word, or null.
const CommandInfo* findCommand(const std::vector<CommandInfo>& commands, std::string_view word);

// How a positional word's kind is named: "VM ID", "disk ID", "project ID", "text", ...
std::string_view argKindName(ArgKind kind);

}  // namespace zarn
