/*
 * Holds the one table of groups that the command line accepts, and the lookups over it. Each entry
 * ties a group's words to its handler, its command table and its usage line, so the lookups, the
 * usage lines and the word list all come from the same rows. The table is built on the first call
 * of catalog() and stays unchanged, which keeps pointers and views into it valid for the rest of
 * the run. Command tables are different: an entry holds a function that returns them by value.
 */
#include "shell/catalog.h"

#include "config/config_group.h"
#include "groups/groups.h"

namespace zarn {

const std::vector<GroupEntry>& catalog() {
    using S = GroupStage;
    // The fields are filled by position, in the order of GroupEntry. The data-centers row spells
    // out false for basic only to reach groupOptions, which comes after it. Row order is also the
    // order of the usage listing.
    static const std::vector<GroupEntry> groups = {
        {"config", {"cfg"}, S::Configured, runConfigCommand, configCommands, "show",
         "show and set the config context", true},
        {"search", {}, S::Connected, runSearchCommand, searchCommands, "", "find available compute resources", true,
         searchGroupOptions},
        {"ssh-keys", {"ssh"}, S::Connected, runSshKeyCommand, sshKeyCommands, "list",
         "manage ssh keys used to access VMs", true},
        {"virtual-machines", {"vm"}, S::Connected, runVirtualMachineCommand, virtualMachineCommands, "list",
         "manage VM resources in a project", true},
        {"api-keys", {}, S::Connected, runApiKeyCommand, apiKeyCommands, "list",
         "manage long lived credentials that allow access to zarn"},
        {"auth", {}, S::Connected, runAuthCommand, authCommands, "status",
         "manage permissions for projects, data centers and billing accounts you own"},
        {"billing-accounts", {}, S::Connected, runBillingAccountCommand, billingAccountCommands, "list",
         "billing accounts group spend and earnings for projects and data centers"},
        {"data-centers", {"dc"}, S::Connected, runDataCenterCommand, dataCenterCommands, "get",
         "host resources are grouped into data centers for management", false, dataCenterGroupOptions},
        {"disks", {}, S::Connected, runDisksCommand, diskCommands, "list", "manage disks in a project"},
        {"object-storage", {}, S::Connected, runObjectStorageCommand, objectStorageCommands, "list-buckets",
         "manage object storage resources for the project"},
        {"projects", {}, S::Connected, runProjectCommand, projectCommands, "list",
         "compute resources are grouped into projects for management"},
        {"networks", {}, S::Connected, runNetworkCommand, networkCommands, "list", "network resources for projects"},
        {"security-groups", {}, S::Connected, runSecurityGroupsCommand, securityGroupCommands, "list",
         "security group resources for networks"},
    };
    return groups;
}

// Matching is exact and case-sensitive. A row's aliases are tried before the next row, so if two
// rows shared a word the earlier one would win: "vm" gives the virtual-machines entry.
const GroupEntry* findGroupEntry(std::string_view word) {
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

// A row without a groupOptions function holds null there, which must not be called; it yields an
// empty set.
Options groupOptionsOf(const GroupEntry& group) { return group.groupOptions ? group.groupOptions() : Options{}; }

std::vector<std::string_view> groupWords() {
    std::vector<std::string_view> words;
    for (const auto& group : catalog()) {
        words.push_back(group.word);
        // Aliases follow their own group's word: config, cfg, search, ssh-keys, ssh and so on.
        words.insert(words.end(), group.aliases.begin(), group.aliases.end());
    }
    return words;
}

// The result points into the caller's vector. Keep the vector that a group's commands() returns in
// a variable while the pointer is in use; a temporary would leave it dangling.
const CommandInfo* findCommand(const std::vector<CommandInfo>& commands, std::string_view word) {
    for (const auto& command : commands)
        if (command.word == word) return &command;
    return nullptr;
}

std::string_view argKindName(ArgKind kind) {
    switch (kind) {
        case ArgKind::Text: return "text";
        case ArgKind::VmId: return "VM ID";
        case ArgKind::DiskId: return "disk ID";
        case ArgKind::ImageId: return "image ID";
        case ArgKind::SnapshotId: return "snapshot ID";
        case ArgKind::NetworkId: return "network ID";
        case ArgKind::SecurityGroupId: return "security group ID";
        case ArgKind::RuleId: return "rule ID";
        case ArgKind::SshKeyId: return "SSH key ID";
        case ArgKind::ProjectId: return "project ID";
        case ArgKind::ApiKeyId: return "API key name";
        case ArgKind::DataCenterId: return "data center ID";
        case ArgKind::UserId: return "user ID";
        case ArgKind::AccessKey: return "access key";
        case ArgKind::ContextName: return "context name";
        case ArgKind::BillingAccountId: return "billing account ID";
        case ArgKind::ResourceWord: return "resource word";
    }
    // Reached only by a value outside the enumerators handled above. With no default label,
    // compilers that check switches can warn when a new kind lacks a case.
    return "text";
}

}  // namespace zarn
