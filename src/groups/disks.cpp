// The disks group: the storage disks of a project and their snapshots. Every
// command makes one call and prints the answer as it comes.
#include "org/zarn/compute/v1/vm.grpc.pb.h"

#include "groups/resource_commands.h"
#include "groups/common_options.h"
#include "service/rpc.h"
#include "cli/command.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;
using Stub = v1::VMService::Stub;

// The disk list is one page of this size, never paged by the user.
constexpr int kDiskPageSize = 100;

// The one client that all commands of the group use; each call pairs it with the session of the
// run.
struct DiskGroup {
    Client<v1::VMService> client;
};

Err listDisks(CommandCall& call, DiskGroup& group) {
    const std::string& project = call.text("project");
    ZARN_TRY(requireOption(project, "project"));
    call.app.msg(2, "listing disks");
    v1::ListDisksRequest request;
    request.set_project_id(project);
    request.set_data_center_id(call.text("datacenter"));
    request.set_page_size(kDiskPageSize);
    return outAnswer(call.app, zarn::call(call.app.session, group.client, &Stub::ListDisks, request), Answer::Listing);
}

// The request and answer types are deduced from the stub method, so these short commands differ
// only in their messages and the method passed. projectIdCommand() checks the project before the
// ID.
Err getDisk(CommandCall& call, DiskGroup& group) {
    return projectIdCommand(call, group.client, "a disk ID argument is required for the get command",
                            "getting disk", &Stub::GetDisk);
}

Err deleteDisk(CommandCall& call, DiskGroup& group) {
    return projectIdCommand(call, group.client, "a disk ID argument is required", "deleting disk",
                            &Stub::DeleteStorageDisk);
}

// Takes no VM, unlike attachDisk(): the request names the disk by project and ID alone.
Err detachDisk(CommandCall& call, DiskGroup& group) {
    return projectIdCommand(call, group.client, "a disk ID argument is required", "detaching disk from vm",
                            &Stub::DetachStorageDisk);
}

Err createStorage(CommandCall& call, DiskGroup& group) {
    const auto& args = call.args();
    const std::string& project = call.text("project");
    const std::string& dataCenter = call.text("data-center");
    const std::int64_t sizeGib = call.number("size-gib");
    ZARN_TRY(requireOption(project, "project"));
    ZARN_TRY(requireOption(dataCenter, "data-center"));
    if (sizeGib < 1) return Error("size-gib must be at least 1");
    ZARN_TRY(requireId(args, "a disk ID argument is required"));
    auto size = toInt32("size-gib", sizeGib);
    if (!size) return size.error();
    call.app.msg(2, "creating storage disk");
    v1::CreateStorageDiskRequest request;
    request.set_project_id(project);
    request.set_data_center_id(dataCenter);
    request.mutable_disk()->set_id(args.front());
    request.mutable_disk()->set_size_gib(*size);
    return outAnswer(call.app, zarn::call(call.app.session, group.client, &Stub::CreateStorageDisk, request));
}

Err attachDisk(CommandCall& call, DiskGroup& group) {
    const auto& args = call.args();
    const std::string& project = call.text("project");
    const std::string& vm = call.text("vm");
    ZARN_TRY(requireOption(project, "project"));
    ZARN_TRY(requireOption(vm, "vm"));
    ZARN_TRY(requireId(args, "a disk ID argument is required"));
    call.app.msg(2, "attaching disk to vm");
    v1::AttachStorageDiskRequest request;
    request.set_project_id(project);
    request.set_id(args.front());
    request.set_vm_id(vm);
    return outAnswer(call.app, zarn::call(call.app.session, group.client, &Stub::AttachStorageDisk, request));
}

Err createSnapshot(CommandCall& call, DiskGroup& group) {
    const auto& args = call.args();
    const std::string& project = call.text("project");
    const std::string& vm = call.text("vm");
    const std::string& disk = call.text("disk");
    ZARN_TRY(requireOption(project, "project"));
    ZARN_TRY(requireOption(vm, "vm"));
    ZARN_TRY(requireOption(disk, "disk"));
    ZARN_TRY(requireId(args, "a snapshot ID argument is required"));
    call.app.msg(2, "creating disk snapshot");
    v1::CreateDiskSnapshotRequest request;
    request.set_project_id(project);
    request.set_vm_id(vm);
    request.set_id(disk);
    request.set_snapshot_id(args.front());
    return outAnswer(call.app, zarn::call(call.app.session, group.client, &Stub::CreateDiskSnapshot, request));
}

// revert-snapshot names a missing snapshot before a missing disk.
Err revertSnapshot(CommandCall& call, DiskGroup& group) {
    const std::string& project = call.text("project");
    const std::string& vm = call.text("vm");
    const std::string& disk = call.text("disk");
    const std::string& snapshot = call.text("snapshot");
    ZARN_TRY(requireOption(project, "project"));
    ZARN_TRY(requireOption(vm, "vm"));
    ZARN_TRY(requireOption(snapshot, "snapshot"));
    ZARN_TRY(requireOption(disk, "disk"));
    call.app.msg(2, "reverting disk to snapshot");
    v1::RevertDiskRequest request;
    request.set_project_id(project);
    request.set_id(disk);
    request.set_snapshot_id(snapshot);
    request.set_vm_id(vm);
    return outAnswer(call.app, zarn::call(call.app.session, group.client, &Stub::RevertDisk, request));
}

Err listSnapshots(CommandCall& call, DiskGroup& group) {
    const std::string& project = call.text("project");
    const std::string& disk = call.text("disk");
    ZARN_TRY(requireOption(project, "project"));
    ZARN_TRY(requireOption(disk, "disk"));
    call.app.msg(2, "listing disk snapshot");
    v1::ListDiskSnapshotsRequest request;
    request.set_project_id(project);
    request.set_id(disk);
    return outAnswer(call.app, zarn::call(call.app.session, group.client, &Stub::ListDiskSnapshots, request), Answer::Listing);
}

// delete-snapshot names a missing disk before a missing snapshot.
Err deleteSnapshot(CommandCall& call, DiskGroup& group) {
    const std::string& project = call.text("project");
    const std::string& vm = call.text("vm");
    const std::string& disk = call.text("disk");
    const std::string& snapshot = call.text("snapshot");
    ZARN_TRY(requireOption(project, "project"));
    ZARN_TRY(requireOption(vm, "vm"));
    ZARN_TRY(requireOption(disk, "disk"));
    ZARN_TRY(requireOption(snapshot, "snapshot"));
    call.app.msg(2, "deleting disk snapshot");
    v1::DeleteDiskSnapshotRequest request;
    request.set_project_id(project);
    request.set_vm_id(vm);
    request.set_id(disk);
    request.set_snapshot_id(snapshot);
    return outAnswer(call.app, zarn::call(call.app.session, group.client, &Stub::DeleteDiskSnapshot, request));
}

// These three have an empty default and none from the context, so leaving one out reaches the
// requireOption() check of the command that needs it.
constexpr OptionDecl kVmOption = textOption("vm", "vm", {}, ArgKind::VmId);
constexpr OptionDecl kDiskOption = textOption("disk", "disk", {}, ArgKind::DiskId);
constexpr OptionDecl kSnapshotOption = textOption("snapshot", "snapshot", {}, ArgKind::SnapshotId);

constexpr OptionDecl kListOptions[] = {
    kProjectOption,
    // Never defaults from the context: without it every data center is listed.
    textOption("datacenter", "data center ID", {}, ArgKind::DataCenterId),
};
// Unlike the list's option, this data center does default from the context, so createStorage()
// reports it missing only when neither the option nor the context gives one. size-gib is declared
// without a default, and anything below 1 is refused.
constexpr OptionDecl kCreateStorageOptions[] = {
    kProjectOption,
    contextOption("data-center", "data center to create the disk on", ContextDefault::DataCenter,
                  ArgKind::DataCenterId),
    intOption("size-gib", "size of disk in gib"),
};
constexpr OptionDecl kAttachOptions[] = {kProjectOption, kVmOption};
// No snapshot option here: create-snapshot takes the snapshot ID as its positional argument.
constexpr OptionDecl kSnapshotCreateOptions[] = {kProjectOption, kVmOption, kDiskOption};
constexpr OptionDecl kSnapshotOptions[] = {kProjectOption, kVmOption, kDiskOption, kSnapshotOption};
constexpr OptionDecl kListSnapshotOptions[] = {kProjectOption, kDiskOption};
// For commands that act on an existing disk. create-storage declares its positional without the
// DiskId kind, since that ID is a new one.
constexpr Positionals kDiskId = reads({"disk ID", ArgKind::DiskId});

// Commands that alter something wrap their options in kChanging; list, get and list-snapshots pass
// theirs plain. A command's options must include each name its function reads through text() or
// number().
constexpr Command<DiskGroup> kCommands[] = {
    {"list", listDisks, {}, kListOptions, "list disks in a project"},
    {"get", getDisk, kDiskId, kProjectOnly, "get disk by ID"},
    {"create-storage", createStorage, reads({"disk ID"}), kChanging<kCreateStorageOptions>, "create a blank storage disk"},
    {"delete", deleteDisk, kDiskId, kChanging<kProjectOnly>, "delete a disk"},
    {"attach", attachDisk, kDiskId, kChanging<kAttachOptions>, "attach disk to a vm"},
    {"detach", detachDisk, kDiskId, kChanging<kProjectOnly>, "detach disk from a vm"},
    {"create-snapshot", createSnapshot, reads({"snapshot ID"}), kChanging<kSnapshotCreateOptions>, "create disk snapshot"},
    {"revert-snapshot", revertSnapshot, {}, kChanging<kSnapshotOptions>, "revert disk to snapshot"},
    {"list-snapshots", listSnapshots, {}, kListSnapshotOptions, "list disk snapshots"},
    {"delete-snapshot", deleteSnapshot, {}, kChanging<kSnapshotOptions>, "delete disk snapshot"},
};

// Without a command word the group runs "list", which only reads.
constexpr Group<DiskGroup> kGroup{
    .name = "disks",
    .help = "manage disks in a project",
    .defaultCommand = "list",
    .commands = kCommands,
    .frame = {"disks group usage: \"zarnctl [global option...] disks <command> [command option...]\"",
               "disks", "disks"},
    .helpColumn = 32,
};

}  // namespace

GroupEntry disksGroup() { return entryOf<kGroup>(); }

}  // namespace zarn
