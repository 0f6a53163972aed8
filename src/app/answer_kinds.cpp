/*
 * Builds the list of answer kinds by protobuf reflection: it walks the methods of the service
 * files, keeps those the method table ties to a command, and takes the row type of each answer
 * with its columns. Methods that share a row type are gathered into one kind, their commands
 * joined in one string. Records the program declares itself are then laid over the list, and
 * allColumns() flattens the result into sorted names. Only the method table is kept here between
 * calls, so each call walks the descriptors again.
 */
#include "app/answer_kinds.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <map>
#include <set>

#include "groups/record_kinds.h"
#include "render/output.h"
#include "render/table.h"
#include "zarn_proto_files.h"

namespace zarn {
namespace {

// The commands that print each method's answer, as a user types them; a
// method that no command prints as a table (the key check of init, the
// permissions that auth list turns into rows of its own) is not listed.
const std::map<std::string_view, std::string_view>& commandsOfMethods() {
    // Keys are the short service name, a dot and the method name, the form answerKinds() joins for
    // its look-up. A method renamed in the proto but not here drops out of the list without an
    // error.
    static const std::map<std::string_view, std::string_view> kCommands = {
        {"ApiKeyService.GenerateApiKey", "api-keys create"},
        {"ApiKeyService.ListApiKeys", "api-keys list"},
        {"BillingAccountService.ListBillingAccounts", "billing-accounts list"},
        {"DataCenterService.CreateDataCenter", "data-centers create"},
        {"DataCenterService.GetDataCenter", "data-centers get"},
        {"DataCenterService.ListClusters", "data-centers clusters"},
        {"DataCenterService.ListDataCenters", "data-centers list"},
        {"DataCenterService.ListHosts", "data-centers hosts"},
        {"NetworkService.CreateNetwork", "networks create"},
        {"NetworkService.GetNetwork", "networks get"},
        {"NetworkService.ListNetworks", "networks list"},
        {"NetworkService.CreateSecurityGroup", "security-groups create"},
        {"NetworkService.GetSecurityGroup", "security-groups get"},
        {"NetworkService.ListSecurityGroups", "security-groups list"},
        {"NetworkService.UpdateSecurityGroup", "security-groups add-rule, security-groups delete-rule"},
        {"ObjectStorageService.CreateObjectStorageUser", "object-storage add-user"},
        {"ObjectStorageService.GenerateObjectStorageKey", "object-storage add-user-key"},
        {"ObjectStorageService.GetObjectStorageBucket", "object-storage get-bucket"},
        {"ObjectStorageService.ListObjectStorageBuckets", "object-storage list-buckets"},
        {"ObjectStorageService.GetObjectStorageSessionKey", "object-storage session-key"},
        {"ProjectService.CreateProject", "projects create"},
        {"ProjectService.ListProjects", "projects list"},
        {"RegionService.ListRegions", "search regions"},
        {"SshKeyService.CreateSshKey", "ssh-keys add"},
        {"SshKeyService.ListSshKeys", "ssh-keys list"},
        {"VMService.CreateVM", "vm create"},
        {"VMService.GetVM", "vm describe"},
        {"VMService.ResizeVM", "vm resize"},
        {"VMService.ListVMDisks", "vm list-disks"},
        {"VMService.ListPublicVMImages", "search images"},
        {"VMService.ListVMDataCenters", "search data-centers"},
        {"VMService.CreatePrivateVMImage", "vm save-image"},
        {"VMService.ListPrivateVMImages", "vm list-images"},
        {"VMService.CreateStorageDisk", "disks create-storage"},
        {"VMService.ResizeVMDisk", "vm resize-disk"},
        {"VMService.ListDisks", "disks list"},
        {"VMService.GetDisk", "disks get"},
        {"VMService.AttachStorageDisk", "disks attach"},
        {"VMService.CreateDiskSnapshot", "disks create-snapshot"},
        {"VMService.ListDiskSnapshots", "disks list-snapshots"},
        {"VMService.RevertDisk", "disks revert-snapshot"},
    };
    return kCommands;
}

}  // namespace

std::vector<AnswerKind> answerKinds() {
    using google::protobuf::DescriptorPool;
    // By the row's full name: two rows may share a short name.
    std::map<std::string, AnswerKind> byType;
    // Filled under the same keys as byType, in the order of the file list below and of the
    // declarations within each file.
    std::map<std::string, std::vector<std::string>> commands;
    // Must stay ahead of the FindFileByName calls, or a file not yet registered would be passed
    // over by the null check and its kinds lost.
    registerProtoFiles();
    const auto* pool = DescriptorPool::generated_pool();
    for (const char* file : {"org/zarn/compute/v1/apikey.proto", "org/zarn/compute/v1/auth.proto",
                             "org/zarn/compute/v1/billingaccount.proto", "org/zarn/compute/v1/datacenter.proto",
                             "org/zarn/compute/v1/network.proto", "org/zarn/compute/v1/objectstorage.proto",
                             "org/zarn/compute/v1/project.proto", "org/zarn/compute/v1/region.proto",
                             "org/zarn/compute/v1/sshkey.proto", "org/zarn/compute/v1/vm.proto"}) {
        const auto* descriptor = pool->FindFileByName(file);
        if (!descriptor) continue;
        for (int s = 0; s < descriptor->service_count(); ++s) {
            const auto* service = descriptor->service(s);
            for (int m = 0; m < service->method_count(); ++m) {
                const auto* method = service->method(m);
                // The joined key is a temporary and the map compares views of it, which is enough
                // because the iterator returned points into the static map and not at the key.
                auto printedBy = commandsOfMethods().find(service->name() + "." + method->name());
                if (printedBy == commandsOfMethods().end()) continue;
                const auto* row = tableShape(method->output_type()).row;
                if (row->field_count() == 0) continue;  // an answer with nothing to show
                // emplace leaves an existing entry alone, so the first method with a row type
                // creates the kind and later ones only add their command. If CreateProject and
                // ListProjects both answer with Project rows, there is one entry and its commands
                // read projects create, projects list.
                byType.emplace(row->full_name(), AnswerKind{row->name(), {}, defaultColumns(row), knownColumns(row)});
                commands[row->full_name()].emplace_back(printedBy->second);
            }
        }
    }
    std::map<std::string, AnswerKind> kinds;
    for (auto& [type, kind] : byType) {
        std::string printedBy;
        for (const auto& command : commands[type]) printedBy += (printedBy.empty() ? "" : ", ") + command;
        kind.commands = printedBy;
        std::string name = kind.name;
        if (kinds.count(name)) name += " (" + printedBy + ")";  // the same short name twice
        kinds.emplace(name, std::move(kind));
    }
    // Runs after the message kinds are in place because insert_or_assign replaces: a record with
    // the same name as a message row wins. A record that names no default columns gets all its
    // columns as defaults.
    for (const auto& record : recordKinds()) {
        auto columns = recordColumns(record.columns);
        kinds.insert_or_assign(record.name, AnswerKind{record.name, record.commands,
                                                       record.defaults.empty() ? columns : record.defaults, columns});
    }
    std::vector<AnswerKind> out;
    for (auto& [name, kind] : kinds) out.push_back(std::move(kind));
    return out;
}

std::vector<std::string> allColumns() {
    // The set drops column names shared between kinds and puts the rest in byte order, so capitals
    // sort before small letters.
    std::set<std::string> names;
    for (const auto& kind : answerKinds()) names.insert(kind.known.begin(), kind.known.end());
    return {names.begin(), names.end()};
}

}  // namespace zarn
