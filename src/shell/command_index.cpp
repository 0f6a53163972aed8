// The command index: groups, commands, their help lines and positional words
// from the catalog the dispatcher runs on; the options of each command, which
// its handler registers on its own option set, written out per group here
// (a test holds them to each command's own option listing).
#include "shell/command_index.h"

#include "shell/catalog.h"

namespace zarn {
namespace {

using K = WordKind;

// The value kind comes from the option's name, not from the caller: text("disk", ...) gets DiskId,
// while text("region", ...) falls back to Text. An option whose kind must differ, or whose type is
// not "string", is written out as a braced IndexOption instead.
IndexOption text(std::string name, std::string help, std::string def = "") {
    return {name, "string", def, help, optionValueKind(name)};
}
// The default is kept as text, as it would be shown: "10", or empty when there is none.
IndexOption number(std::string name, std::string help, std::string def = "") {
    return {name, "int", def, help, K::Text};
}
// An empty type marks an option that takes no value; text and number always set one.
IndexOption flag(std::string name, std::string help) { return {name, "", "", help, K::Text}; }

// Shared by most groups below. Through its name this one has kind ProjectId, while kDataCenter has
// kind Text, since optionValueKind has no case for "data-center".
const IndexOption kProject = text("project", "project (default: the current context's project)");
const IndexOption kDataCenter = text("data-center", "data center (default: the current context's data center)");
// Namespace constants are initialised in the order they are written, and these call only functions
// without state of their own, so they are ready before commandIndex can be called from main.
const std::vector<IndexOption> kPaging = {number("page-number", "page number", "1"),
                                          number("page-size", "page size", "10")};

// The pair for commands that can wait for a state. The argument completes the help line: "the
// network is running" becomes "wait until the network is running". timeout is written out by hand
// because its type is "duration".
std::vector<IndexOption> waiting(const std::string& until) {
    return {flag("wait", "wait until " + until), {"timeout", "duration", "5m0s", "how long -wait waits", K::Text}};
}

// The first list is taken by value, so appending to it leaves the caller's list unchanged. Order
// is kept: join({kProject}, kPaging) gives project, page-number, page-size.
std::vector<IndexOption> join(std::vector<IndexOption> a, const std::vector<IndexOption>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// commandIndex finds the result by its word and takes the options from it, and the help line when
// the catalog has none. The word must therefore be spelled exactly as in the group's command
// table, or the command ends up without options.
IndexCommand command(std::string word, std::string help, std::vector<IndexPositional> positionals,
                     std::vector<IndexOption> options, bool listed = true) {
    return {word, help, listed, positionals, options};
}

IndexGroup virtualMachines() {
    const IndexPositional vmId{"VM ID", K::VmId};
    // The 17 options of create itself; waiting() adds two more below, which makes 19. The
    // security-group and metadata options have type "value", so they are written out, and
    // security-group has to name its kind itself.
    const std::vector<IndexOption> create = {
        kProject,
        text("data-center", "data center to deploy the VM to (default: the current context's data center)"),
        text("machine-type", "machine type from search"),
        text("image", "operating system image on the boot disk"),
        number("boot-disk-size", "size of boot disk in gib"),
        text("boot-disk-class", "storage type for boot disk (local/network)"),
        text("start-script-file", "file containing a script to run on startup"),
        flag("disable-project-ssh-keys", "do not add project collaborators ssh keys to the vm"),
        text("authorized-ssh-keys", "ssh key file set in authorized_keys format"),
        text("id", "id for the VM i.e. my-vm"),
        number("vcpus", "number of vcpus", "1"),
        number("gpus", "number of gpus"),
        number("memory", "amount of memory in Gib", "2"),
        {"security-group", "value", "", "security group id (can be provided multiple times)", K::SecurityGroupId},
        text("network", "network to attach to"),
        flag("network-public-ip", "assign public IP if using a network"),
        {"metadata", "value", "", "additional metadata for vm as comma seperated key value pairs foo=bar,baz=bat",
         K::Text},
    };
    // The two waiting options are given to create, reset, start and stop; stop waits for the
    // stopped state, the other three for the running one. A positional that names a virtual
    // machine uses vmId, while the image IDs have kind Other.
    return {"virtual-machines", {"vm"}, "manage VM resources in a project", "list",
            {
                command("create", "create a virtual machine", {}, join(create, waiting("the virtual machine is running"))),
                command("delete", "delete a virtual machine by ID", {vmId}, {kProject}),
                command("get", "get a virtual machine by ID", {vmId}, {kProject}),
                command("list", "list virtual machines in a project", {}, {kProject}),
                command("reset", "reset a virtual machine by ID", {vmId},
                        join({kProject}, waiting("the virtual machine is running"))),
                command("start", "start a virtual machine by ID", {vmId},
                        join({kProject}, waiting("the virtual machine is running"))),
                command("stop", "stop a virtual machine by ID", {vmId},
                        join({kProject}, waiting("the virtual machine is stopped"))),
                command("save-image", "create private image from disk", {{"ID", K::Other}},
                        {kProject, text("vm", "vm")}),
                command("list-images", "list private images", {}, join({kProject}, kPaging)),
                command("delete-image", "delete private image", {{"ID", K::Other}}, {kProject}),
                command("list-disks", "list disks attached to vm", {vmId}, {kProject}),
                command("resize-disk", "resize disk attached to vm", {vmId},
                        {kProject, text("disk", "disk"), number("size", "storage size in Gib")}),
                command("resize", "resize a virtual machine by ID", {vmId},
                        {kProject, number("vcpus", "number of vcpus"), number("memoryGib", "memory in Gib")}, false),
            }};
}

// The ID of an existing disk has kind DiskId, while the IDs given to create-storage and
// create-snapshot are plain Text. Of the options, vm and disk get their kinds from their names and
// snapshot falls back to Text. Mind the spelling: list declares "datacenter", create-storage the
// shared "data-center".
IndexGroup disks() {
    const IndexPositional diskId{"ID", K::DiskId};
    return {"disks", {}, "manage disks in a project", "list",
            {
                command("list", "list disks in a project", {}, {kProject, text("datacenter", "data center ID")}),
                command("get", "get disk by ID", {diskId}, {kProject}),
                command("create-storage", "create a blank storage disk", {{"ID", K::Text}},
                        {kProject, kDataCenter, number("size-gib", "size of disk in gib")}),
                command("delete", "delete a disk", {diskId}, {kProject}),
                command("attach", "attach disk to a vm", {diskId}, {kProject, text("vm", "vm")}),
                command("detach", "detach disk from a vm", {diskId}, {kProject}),
                command("create-snapshot", "create disk snapshot", {{"ID", K::Text}},
                        {kProject, text("vm", "vm"), text("disk", "disk")}),
                command("revert-snapshot", "revert disk to snapshot", {},
                        {kProject, text("vm", "vm"), text("disk", "disk"), text("snapshot", "snapshot")}),
                command("list-snapshots", "list disk snapshots", {}, {kProject, text("disk", "disk")}),
                command("delete-snapshot", "delete disk snapshot", {},
                        {kProject, text("vm", "vm"), text("disk", "disk"), text("snapshot", "snapshot")}),
            }};
}

// The NAME given to create is free text; for the other commands it is an existing network, of kind
// NetworkId. create has six options: four of its own and the two from waiting(). The final false
// on get, start and stop marks them as not listed.
IndexGroup networks() {
    const IndexPositional name{"NAME", K::NetworkId};
    return {"networks", {}, "network resources for projects", "list",
            {
                command("create", "create a network with provided NAME", {{"NAME", K::Text}},
                        join({kDataCenter, text("prefix", "CIDR prefix"), kProject,
                              text("instance-size", "router instance size", "small")},
                             waiting("the network is running"))),
                command("delete", "delete a network by NAME", {name}, {kProject}),
                command("list", "list networks", {}, join({kProject}, kPaging)),
                command("get", "get a network by NAME", {name}, {kProject}, false),
                command("start", "start a network by NAME", {name}, {kProject}, false),
                command("stop", "stop a network by NAME", {name}, {kProject}, false),
            }};
}

IndexGroup securityGroups() {
    const IndexPositional name{"NAME", K::SecurityGroupId};
    // Shared by add-rule and delete-rule, which name the group by option rather than by a
    // positional word. Its name gives it kind SecurityGroupId.
    const IndexOption group = text("security-group", "security group");
    return {"security-groups", {}, "security group resources for networks", "list",
            {
                command("create", "create a security group with provided NAME", {{"NAME", K::Text}},
                        {kProject, kDataCenter}),
                command("delete", "delete a security group by NAME", {name}, {kProject, kDataCenter}),
                command("list", "list security groups", {}, join({kProject, kDataCenter}, kPaging)),
                command("add-rule", "add a rule to a security group", {},
                        {kProject, kDataCenter, group, text("ports", "ports (iptables syntax)"),
                         text("protocol", "rule protocol (all|tcp|udp|icmp|icmpv6|ipsec)", "all"),
                         text("direction", "traffic direction (inbound|outbound)", "inbound"),
                         text("cidr-range", "CIDR formatted IP range to apply rule to"),
                         text("icmp-type", "ICMP type")}),
                command("delete-rule", "delete a rule from a security group", {{"RULE ID", K::Other}},
                        {kProject, kDataCenter, group}),
                command("get", "get a security group by NAME", {name}, {kProject}, false),
            }};
}

// No command here takes a project. init declares neither options nor positional words, and list
// has just the paging pair.
IndexGroup sshKeys() {
    return {"ssh-keys", {"ssh"}, "manage ssh keys used to access VMs", "list",
            {
                command("add", "add an ssh key by providing a PUBLIC KEY", {},
                        {text("file", "file containing ssh public key")}),
                command("init", "add an ssh key interactively", {}, {}),
                command("delete", "delete a ssh key by ID", {{"ID", K::SshKeyId}}, {}),
                command("list", "list ssh keys that have been added", {}, kPaging),
            }};
}

// create alone has an option. Its billing-account value has kind Text, while the NAME given to
// delete has kind ProjectId.
IndexGroup projects() {
    const IndexOption billing = text("billing-account", "billing account (default: the current context's)");
    return {"projects", {}, "compute resources are grouped into projects for management", "list",
            {
                command("create", "create a project with provided NAME", {{"NAME", K::Text}}, {billing}),
                command("delete", "delete a project by NAME", {{"NAME", K::ProjectId}}, {}),
                command("list", "list projects", {}, {}),
            }};
}

// The NAME of a new key is Text and that of an existing one is Other, so the two stay
// distinguishable although neither has a kind of its own.
IndexGroup apiKeys() {
    return {"api-keys", {}, "manage long lived credentials that allow access to zarn", "list",
            {
                command("create", "create an api key with a NAME, the response will contain the api key",
                        {{"NAME", K::Text}}, {}),
                command("delete", "delete an api key by NAME", {{"NAME", K::Other}}, {}),
                command("list", "list your api keys", {}, kPaging),
            }};
}

IndexGroup auth() {
    // The three ways to say what a permission applies to, shared by four of the five commands.
    // join copies the list, so adding role for add and remove does not change what list and
    // permissions get.
    const std::vector<IndexOption> scope = {text("billing-account", "billing account"),
                                            text("data-center", "data center"), text("project", "project")};
    return {"auth", {}, "manage permissions for projects, data centers and billing accounts you own", "status",
            {
                command("add",
                        "add a user by email address to a data center, project or billing account you are an owner "
                        "of by providing an EMAIL",
                        {{"EMAIL", K::Text}}, join(scope, {text("role", "owner, editor or viewer", "viewer")})),
                command("list",
                        "list users who have permissions to a data center, project or billing account.", {}, scope),
                command("remove",
                        "remove a user by id from a data center, project or billing account you are an owner of by "
                        "providing an ID",
                        {{"ID", K::Other}}, join(scope, {text("role", "owner, editor or viewer", "viewer")})),
                command("status", "display authentication with zarn", {}, {}),
                command("permissions", "list users who have permissions", {}, scope, false),
            }};
}

// One command with neither options nor positional words; the entry still supplies the group's help
// line.
IndexGroup billingAccounts() {
    return {"billing-accounts", {}, "billing accounts group spend and earnings for projects and data centers", "list",
            {command("list", "list available billing accounts", {}, {})}};
}

IndexGroup dataCenters() {
    // The third field marks the word as optional, so get, clusters and hosts can be given without
    // a NAME. The data center can also come from the group option declared at the end of this
    // entry, before the command word.
    const IndexPositional name{"NAME", K::Other, true};
    return {"data-centers", {"dc"}, "host resources are grouped into data centers for management", "get",
            {
                command("create", "create a data center", {{"NAME", K::Text}},
                        {text("billing-account", "billing account (default: the current context's)"),
                         text("controller", "controller"), text("region", "region")}),
                command("get", "get a single data center by NAME", {name}, {}),
                command("list", "list data centers", {}, {}),
                command("clusters", "list clusters for a data center", {name}, {}),
                command("hosts", "list hosts for a data center", {name}, {}),
            },
            {kDataCenter}};
}

// generate-user-key declares the same help, positional word and options as add-user-key, but is
// not listed. A change to the options of one probably belongs in both only if their handlers
// agree.
IndexGroup objectStorage() {
    const IndexOption project = kProject;
    return {"object-storage", {}, "manage object storage resources for the project", "list-buckets",
            {
                command("activate", "activate object storage for a project", {}, {kDataCenter, project}),
                command("get-bucket", "get object storage bucket", {{"NAME", K::Other}}, {project}),
                command("list-buckets", "list object storage buckets", {}, {project}),
                command("add-user", "add an object storage user to a project", {{"NAME", K::Text}}, {project}),
                command("add-user-key", "add an object storage key to an object storage user", {{"NAME", K::Other}},
                        {project}),
                command("generate-user-key", "add an object storage key to an object storage user",
                        {{"NAME", K::Other}}, {project}, false),
                command("remove-user", "delete an object storage user from a project", {{"NAME", K::Other}},
                        {project}),
                command("remove-user-key", "delete an object storage key from an object storage user",
                        {{"ID", K::Other}, {"ACCESS KEY", K::Other}}, {project}),
                command("session-key", "get a temporary object storage key for a project", {},
                        {kDataCenter, project}),
            }};
}

// The filters belong to the group and are given before the command word, so the commands
// themselves declare none. The empty string stands where other groups name a default command.
IndexGroup search() {
    return {"search", {}, "find available compute resources", "",
            {
                command("images", "list available operating system images", {}, {}),
                command("regions", "list available regions", {}, {}),
                command("data-centers", "list available data centers", {}, {}),
            },
            {text("region", "filter to a region"), number("vcpus", "number of vcpus"),
             number("mem", "memory in gb"), number("gpus", "number of gpus")}};
}

// No command takes an option. The NAME of use has kind ContextName.
IndexGroup config() {
    return {"config", {"cfg"}, "show and set the config context", "show",
            {
                command("current", "output the name of the current selected config", {}, {}),
                command("show", "output the details of the current selected config", {}, {}),
                command("use", "select context from the zarnctl config by providing NAME",
                        {{"NAME", K::ContextName}}, {}),
            }};
}

}  // namespace

// Sits outside the unnamed namespace, unlike the helpers around it, so other files can link to it.
// The comparison is exact, and a name without a case, "data-center" or "snapshot" for example,
// gives Text. A new case here changes the kind of each option that text() builds under that name.
WordKind optionValueKind(std::string_view option) {
    if (option == "project") return K::ProjectId;
    if (option == "network") return K::NetworkId;
    if (option == "security-group") return K::SecurityGroupId;
    if (option == "vm") return K::VmId;
    if (option == "disk") return K::DiskId;
    return K::Text;
}

namespace {

// The order is free, because commandIndex looks groups up by word and keeps the catalog's order. A
// new catalog group needs an entry here, or its help line and options stay empty.
std::vector<IndexGroup> declaredOptions() {
    return {config(),     search(),   sshKeys(),         virtualMachines(), apiKeys(),       auth(),
            billingAccounts(), dataCenters(), disks(), objectStorage(), projects(), networks(), securityGroups()};
}

WordKind wordKind(ArgKind kind) {
    switch (kind) {
        case ArgKind::Text: return K::Text;
        case ArgKind::VmId: return K::VmId;
        case ArgKind::DiskId: return K::DiskId;
        case ArgKind::NetworkId: return K::NetworkId;
        case ArgKind::SecurityGroupId: return K::SecurityGroupId;
        case ArgKind::SshKeyId: return K::SshKeyId;
        case ArgKind::ProjectId: return K::ProjectId;
        case ArgKind::ContextName: return K::ContextName;
        // Nine kinds that argKindName tells apart end here, among them ImageId, RuleId and
        // DataCenterId. A kind added to ArgKind lands here too without a compiler warning, until
        // it gets its own case.
        default: return K::Other;
    }
}

// Accepts a null group, so commandIndex need not test whether the group was found. The result
// points into the group and lives as long as it does.
const IndexCommand* declaredCommand(const IndexGroup* group, std::string_view word) {
    if (!group) return nullptr;
    for (const auto& command : group->commands)
        if (command.word == word) return &command;
    return nullptr;
}

}  // namespace

// Walks the catalog and looks up the matching written-out entry for each group and command. The
// catalog decides which groups and commands exist and in what order; a command found only in the
// tables above does not appear in the result.
std::vector<IndexGroup> commandIndex(ZarnCtl&) {
    // Kept for the whole function and never changed, since the options and known pointers below
    // point into it.
    const auto declared = declaredOptions();
    std::vector<IndexGroup> groups;
    for (const GroupEntry& entry : catalog()) {
        const IndexGroup* options = nullptr;
        for (const auto& group : declared)
            if (group.word == entry.word) options = &group;
        IndexGroup group;
        group.word = entry.word;
        for (auto alias : entry.aliases) group.aliases.emplace_back(alias);
        // The group's help line comes from the written-out entry, while its word, aliases and
        // default command come from the catalog.
        group.help = options ? options->help : "";
        group.defaultCommand = entry.defaultCommand;
        if (options) group.groupOptions = options->groupOptions;
        for (const CommandInfo& info : entry.commands()) {
            const IndexCommand* known = declaredCommand(options, info.word);
            IndexCommand command;
            command.word = info.word;
            // An empty help line in the command table is what makes a command unlisted. Its help
            // is then taken from the written-out entry, so the index can still describe it; with
            // no entry either, it stays empty.
            command.listed = !info.help.empty();
            command.help = command.listed ? std::string(info.help) : known ? known->help : "";
            // Positional entries without a name are skipped, so the index can hold fewer words
            // than the command table declares.
            for (const Positional& word : info.positionals)
                if (!word.name.empty()) command.positionals.push_back({std::string(word.name), wordKind(word.kind), word.optional});
            // A command without a written-out entry is kept, with an empty option list.
            if (known) command.options = known->options;
            group.commands.push_back(std::move(command));
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace zarn
