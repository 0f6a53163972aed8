/*
 * Holds the two tables the command line is resolved against, the front words and the groups, with
 * the look-ups and usage text read from them. Both tables are function-local statics, built on
 * first call and not changed afterwards, so pointers to their entries stay valid while the program
 * runs. The group table is filled by calling each group's own function once, and its order carries
 * through to the usage lists and the word list.
 */
#include "app/catalog.h"

#include "app/completion.h"
#include "app/dispatch.h"
#include "app/manpage.h"
#include "groups/init.h"

namespace zarn {

// Each group's entry, defined at the end of its file in groups/ (its
// commands declared there as a table). A new group: its file, its line
// here and in catalog() below, and the file in src/CMakeLists.txt.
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

const std::vector<FrontEntry>& frontEntries() {
    static const std::vector<FrontEntry> entries = {
        {"completion", "print a shell completion script", runCompletionCommand},
        {"help", "show the usage of a group or command", runHelp},
        {"init", "set up a configuration, asking for what it needs", runInit, initOptions()},
        {"version", "show the version of zarnctl", runVersion},
        {"__man", {}, [](ZarnCtl& app, const Words&) { return writeManPage(app, app.out()); }},
    };
    return entries;
}

// The hidden __man is found here like the other words; its empty help only keeps it out of
// listings.
const FrontEntry* findFrontEntry(std::string_view word) {
    for (const auto& entry : frontEntries())
        if (entry.word == word) return &entry;
    return nullptr;
}

const std::vector<GroupEntry>& catalog() {
    // In the order of the global usage listing.
    static const std::vector<GroupEntry> groups = {
        configGroup(),
        searchGroup(),
        sshKeysGroup(),
        virtualMachinesGroup(),
        apiKeysGroup(),
        authGroup(),
        billingAccountsGroup(),
        dataCentersGroup(),
        disksGroup(),
        objectStorageGroup(),
        projectsGroup(),
        networksGroup(),
        securityGroupsGroup(),
    };
    return groups;
}

const GroupEntry* findGroupEntry(std::string_view word) {
    // A group's own word and its aliases are tried before the next group, so if two groups claimed
    // the same word, the earlier one in the catalog would win.
    for (const auto& group : catalog()) {
        if (group.word == word) return &group;
        for (auto alias : group.aliases)
            if (alias == word) return &group;
    }
    return nullptr;
}

std::vector<std::string> groupUsageLines(bool basic) {
    std::vector<std::string> lines;
    for (const auto& group : catalog())
        if (group.basic == basic) lines.push_back(usageLine(group.word, group.help, 24));
    return lines;
}

std::vector<std::string_view> groupWords() {
    std::vector<std::string_view> words;
    for (const auto& group : catalog()) {
        words.push_back(group.word);
        words.insert(words.end(), group.aliases.begin(), group.aliases.end());
    }
    return words;
}

// The pointer refers into the vector passed in, so the caller has to keep that vector alive while
// using it; a temporary would leave it dangling.
const CommandInfo* findCommand(const std::vector<CommandInfo>& commands, std::string_view word) {
    for (const auto& command : commands)
        if (command.word == word) return &command;
    return nullptr;
}

// The groups come from two passes over the catalog with opposite flags, which puts each group in
// exactly one of the two lists.
void showUsage(ZarnCtl& app, std::ostream& e) {
    e << "usage: \"zarnctl [global option...] <group> [group option...] [<cmd> [cmd option...]] "
         "[<sub cmd> [sub cmd option...]]\"\n"
      << "\nGet started with \"zarnctl init\" to initialise a config interactively. Use \"zarnctl "
         "config use <name>\" to switch between config contexts.\n"
      << "\nbasic groups:\n";
    for (const auto& line : groupUsageLines(true)) e << line << '\n';
    e << "\nother groups:\n";
    for (const auto& line : groupUsageLines(false)) e << line << '\n';
    printGlobalOptions(app, e);
    e << "\nUse \"zarnctl [group [command]] -h\" for more information about a given group or command.\n";
    e.flush();
}

}  // namespace zarn
