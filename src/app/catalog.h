// The catalog of everything the command line accepts after the global options:
// the words answered before any configuration is read (help, init, version,
// completion), every group word with its aliases, the group's commands as their tables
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
#include "cli/command.h"
#include "cli/run.h"

namespace zarn {

// A word answered before any configuration is read: nothing is loaded or
// resolved for it. An entry with options of its own takes them, and global
// options, among its words, and `help WORD` shows its usage; one without
// takes no option after its word and has no usage but the global one.
struct FrontEntry {
    std::string_view word;
    std::string_view help;                         // its line among the completion candidates; empty: hidden
    Err (*run)(ZarnCtl& app, const Words& words);  // words begin with the word
    Options options = {};
};

// The words answered before configuration, in the order completion offers them.
const std::vector<FrontEntry>& frontEntries();

// The entry of a word answered before configuration, or null.
const FrontEntry* findFrontEntry(std::string_view word);

// Every group, in the order of the global usage listing.
const std::vector<GroupEntry>& catalog();

// The group named by a word or an alias, or null.
const GroupEntry* findGroupEntry(std::string_view word);

// The global usage's lines of the groups: "  word<tabs>help", basic or other ones.
std::vector<std::string> groupUsageLines(bool basic);

// Every group word and alias.
std::vector<std::string_view> groupWords();

// A command of a group by its word, or null.
const CommandInfo* findCommand(const std::vector<CommandInfo>& commands, std::string_view word);

// The program's usage text (global usage).
void showUsage(ZarnCtl& app, std::ostream& os);

}  // namespace zarn
