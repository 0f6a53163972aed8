#include "shell/catalog.h"

#include "config/config_group.h"
#include "groups/groups.h"

namespace zarn {

const std::vector<GroupEntry>& catalog() {
    using S = GroupStage;
    static const std::vector<GroupEntry> groups = {
        {"config", {"cfg"}, S::Configured, runConfigCommand, configCommands, "show"},
        {"search", {}, S::Connected, runSearchCommand, searchCommands, ""},
        {"ssh-keys", {"ssh"}, S::Connected, runSshKeyCommand, sshKeyCommands, "list"},
        {"virtual-machines", {"vm"}, S::Connected, runVirtualMachineCommand, virtualMachineCommands, "list"},
        {"api-keys", {}, S::Connected, runApiKeyCommand, apiKeyCommands, "list"},
        {"auth", {}, S::Connected, runAuthCommand, authCommands, "status"},
        {"billing-accounts", {}, S::Connected, runBillingAccountCommand, billingAccountCommands, "list"},
        {"data-centers", {"dc"}, S::Connected, runDataCenterCommand, dataCenterCommands, "get"},
        {"disks", {}, S::Connected, runDisksCommand, diskCommands, "list"},
        {"object-storage", {}, S::Connected, runObjectStorageCommand, objectStorageCommands, "list-buckets"},
        {"projects", {}, S::Connected, runProjectCommand, projectCommands, "list"},
        {"networks", {}, S::Connected, runNetworkCommand, networkCommands, "list"},
        {"security-groups", {}, S::Connected, runSecurityGroupsCommand, securityGroupCommands, "list"},
    };
    return groups;
}

const GroupEntry* findGroupEntry(std::string_view word) {
    for (const auto& group : catalog()) {
        if (group.word == word) return &group;
        for (auto alias : group.aliases)
            if (alias == word) return &group;
    }
    return nullptr;
}

std::vector<std::string_view> groupWords() {
    std::vector<std::string_view> words;
    for (const auto& group : catalog()) {
        words.push_back(group.word);
        words.insert(words.end(), group.aliases.begin(), group.aliases.end());
    }
    return words;
}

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
        case ArgKind::ResourceWord: return "resource word";
    }
    return "text";
}

}  // namespace zarn
