// Storage disks of a project, attached to machines or not, and the snapshots
// of a machine's disks.
#include "ids.h"
#include "paging.h"
#include "service_support.h"
#include "status.h"
#include "vm_service.h"

namespace zarn::emu {

namespace {

// The largest size a new disk may have, itself included. Reverting needs no such check, since a
// snapshot's size was copied from its disk.
constexpr int kMaxDiskGib = 65536;

// Adds a storage disk that belongs to no machine yet. Its vm_id is left empty, which is how the
// other functions here recognize a disk that is not attached.
Status createDisk(Call& call, const cv1::CreateStorageDiskRequest& r) {
    EMU_TRY(needProject(call, r.project_id(), nullptr));
    const MarketDataCenter* dc = nullptr;
    EMU_TRY(needMarketDataCenter(call, r.data_center_id(), "data_center_id", &dc));
    if (!r.has_disk()) return invalidArgument("disk is required");
    EMU_TRY(checkResourceId(r.disk().id(), "disk.id"));
    // Disk ids are unique within a project, so two projects may each have a disk of the same id.
    if (call.store.findDisk(r.project_id(), r.disk().id())) {
        return alreadyExists("disk " + r.disk().id() + " already exists");
    }
    if (r.disk().size_gib() < 1) return invalidArgument("disk.size_gib must be at least 1");
    if (r.disk().size_gib() > kMaxDiskGib) {
        return invalidArgument("disk.size_gib must be at most " + std::to_string(kMaxDiskGib));
    }
    // The record is added once every check has passed, so a refused request leaves no half-filled
    // disk behind.
    cv1::Disk& disk = *call.store.add<ev1::DiskRecord>()->mutable_disk();
    disk.set_id(r.disk().id());
    disk.set_project_id(r.project_id());
    disk.set_data_center_id(dc->id);
    disk.set_size_gib(r.disk().size_gib());
    // Anything but local, an unset class included, is stored as network.
    disk.set_storage_class(r.disk().storage_class() == cv1::Disk::STORAGE_CLASS_LOCAL
                               ? cv1::Disk::STORAGE_CLASS_LOCAL
                               : cv1::Disk::STORAGE_CLASS_NETWORK);
    // Disks made here are never boot disks, so needStorageDisk lets them be attached, detached and
    // deleted.
    disk.set_disk_type(cv1::Disk::DISK_TYPE_STORAGE);
    *disk.mutable_create_time() = timestampFromMs(call.now);
    disk.set_disk_state(cv1::Disk::DISK_STATE_READY);
    return Status::OK;
}

// Lists the project's disks of both types, boot disks included. An empty data_center_id means no
// filter by data center.
Status listDisks(Call& call, const cv1::ListDisksRequest& r, cv1::ListDisksResponse* out) {
    EMU_TRY(needProject(call, r.project_id(), nullptr));
    // Pointers into the store, not copies. They stay good because nothing is added or removed
    // while the list is built.
    std::vector<const ev1::DiskRecord*> disks;
    for (const auto& d : call.store.data().disks()) {
        if (d.disk().project_id() != r.project_id()) continue;
        if (!r.data_center_id().empty() && d.disk().data_center_id() != r.data_center_id()) continue;
        disks.push_back(&d);
    }
    PageWindow window;
    // The window is worked out from the number of matching disks, so the filter has to run first.
    // Only the disks on the page are then turned into views.
    EMU_TRY(pageWindow(r.page_number(), r.page_size(), disks.size(), &window));
    for (size_t i = window.begin; i < window.end; ++i) *out->add_disks() = diskView(*disks[i]);
    setPageFields(out, disks.size(), window);
    return Status::OK;
}

// Finds a disk and refuses boot disks, for the calls that would part a disk from its machine or
// move it. Snapshot calls use needAttachedDisk instead, which accepts boot disks.
Status needStorageDisk(Call& call, const std::string& projectId, const std::string& id, ev1::DiskRecord** out) {
    EMU_TRY(needDisk(call, projectId, id, "id", out));
    if ((*out)->disk().disk_type() == cv1::Disk::DISK_TYPE_BOOT) {
        return failedPrecondition("disk " + id + " is the boot disk of vm " + (*out)->disk().vm_id());
    }
    return Status::OK;
}

Status deleteDisk(Call& call, const cv1::DeleteStorageDiskRequest& r) {
    ev1::DiskRecord* disk = nullptr;
    EMU_TRY(needStorageDisk(call, r.project_id(), r.id(), &disk));
    // An attached disk has to be detached first; otherwise a machine would lose a disk that is in
    // use.
    if (!disk->disk().vm_id().empty()) {
        return failedPrecondition("disk " + r.id() + " is attached to vm " + disk->disk().vm_id());
    }
    // Matches project and id together, since the id alone may also fit a disk in another project.
    // The snapshots are part of the record and go with it, and the disk pointer must not be used
    // after this.
    call.store.removeWhere<ev1::DiskRecord>([&](const ev1::DiskRecord& d) {
        return d.disk().project_id() == r.project_id() && d.disk().id() == r.id();
    });
    return Status::OK;
}

Status attachDisk(Call& call, const cv1::AttachStorageDiskRequest& r) {
    ev1::DiskRecord* disk = nullptr;
    EMU_TRY(needStorageDisk(call, r.project_id(), r.id(), &disk));
    ev1::VmRecord* vm = nullptr;
    EMU_TRY(needVm(call, r.project_id(), r.vm_id(), "vm_id", &vm));
    // Has to come before the general check below, which would also catch this case but with a less
    // exact message.
    if (disk->disk().vm_id() == r.vm_id()) {
        return failedPrecondition("disk " + r.id() + " is already attached to vm " + r.vm_id());
    }
    if (!disk->disk().vm_id().empty()) {
        return failedPrecondition("disk " + r.id() + " is attached to vm " + disk->disk().vm_id());
    }
    // A disk can't be attached across data centers, so both records must name the same one.
    if (disk->disk().data_center_id() != vm->vm().datacenter_id()) {
        return failedPrecondition("disk " + r.id() + " is in data center " + disk->disk().data_center_id() +
                                  ", vm " + r.vm_id() + " in " + vm->vm().datacenter_id());
    }
    // The machine's id and the state change together: used with an id, ready without one.
    // detachDisk undoes both. The machine's own record is not touched.
    disk->mutable_disk()->set_vm_id(r.vm_id());
    disk->mutable_disk()->set_disk_state(cv1::Disk::DISK_STATE_USED);
    return Status::OK;
}

Status detachDisk(Call& call, const cv1::DetachStorageDiskRequest& r) {
    ev1::DiskRecord* disk = nullptr;
    EMU_TRY(needStorageDisk(call, r.project_id(), r.id(), &disk));
    // Detaching twice is an error, not a silent success.
    if (disk->disk().vm_id().empty()) return failedPrecondition("disk " + r.id() + " is not attached");
    disk->mutable_disk()->clear_vm_id();
    disk->mutable_disk()->set_disk_state(cv1::Disk::DISK_STATE_READY);
    return Status::OK;
}

// Snapshots are taken of a disk through the machine it is attached to.
Status needAttachedDisk(Call& call, const std::string& projectId, const std::string& diskId,
                        const std::string& vmId, ev1::DiskRecord** disk, ev1::VmRecord** vm) {
    EMU_TRY(needDisk(call, projectId, diskId, "id", disk));
    EMU_TRY(needVm(call, projectId, vmId, "vm_id", vm));
    // This also catches a disk that isn't attached at all, as its vm_id is empty.
    if ((*disk)->disk().vm_id() != vmId) {
        return failedPrecondition("disk " + diskId + " is not attached to vm " + vmId);
    }
    return Status::OK;
}

// Returns null when the disk has no snapshot of that id. Otherwise the pointer leads into the
// disk's own list, so it must not be kept once snapshots are removed.
cv1::Snapshot* findSnapshot(ev1::DiskRecord* disk, const std::string& id) {
    return findFirst(disk->mutable_snapshots(), [&](const cv1::Snapshot& s) { return s.id() == id; });
}

// The snapshot the disk's contents now come from is the active one.
void makeActive(ev1::DiskRecord* disk, const std::string& id) {
    // One pass sets the chosen snapshot and clears the rest. With a, b and c, where b is active,
    // choosing c leaves only c active.
    for (auto& s : *disk->mutable_snapshots()) s.set_active(s.id() == id);
}

Status createSnapshot(Call& call, const cv1::CreateDiskSnapshotRequest& r) {
    ev1::DiskRecord* disk = nullptr;
    ev1::VmRecord* vm = nullptr;
    EMU_TRY(needAttachedDisk(call, r.project_id(), r.id(), r.vm_id(), &disk, &vm));
    EMU_TRY(checkResourceId(r.snapshot_id(), "snapshot_id"));
    // Snapshot ids need to be unique only within their disk.
    if (findSnapshot(disk, r.snapshot_id())) {
        return alreadyExists("snapshot " + r.snapshot_id() + " already exists on disk " + r.id());
    }
    cv1::Snapshot* snapshot = disk->add_snapshots();
    snapshot->set_id(r.snapshot_id());
    // The size is kept as it is now, because revertDisk gives it back to the disk later.
    snapshot->set_size_gib(disk->disk().size_gib());
    *snapshot->mutable_create_time() = timestampFromMs(call.now);
    // The disk's contents equal the snapshot just taken, so it takes over as the active one.
    makeActive(disk, r.snapshot_id());
    return Status::OK;
}

Status deleteSnapshot(Call& call, const cv1::DeleteDiskSnapshotRequest& r) {
    ev1::DiskRecord* disk = nullptr;
    ev1::VmRecord* vm = nullptr;
    EMU_TRY(needAttachedDisk(call, r.project_id(), r.id(), r.vm_id(), &disk, &vm));
    EMU_TRY(requireText(r.snapshot_id(), "snapshot_id"));
    // If the active snapshot is deleted, no other takes its place, and the disk has no active one
    // until the next create or revert.
    int removed = removeIf(disk->mutable_snapshots(), [&](const cv1::Snapshot& s) { return s.id() == r.snapshot_id(); });
    if (removed == 0) return notFound("snapshot " + r.snapshot_id() + " not found on disk " + r.id());
    return Status::OK;
}

// Puts a disk back to one of its snapshots. No contents are kept here, so this comes down to the
// size, the active mark and, for a boot disk, the machine's own record.
Status revertDisk(Call& call, const cv1::RevertDiskRequest& r) {
    ev1::DiskRecord* disk = nullptr;
    ev1::VmRecord* vm = nullptr;
    EMU_TRY(needAttachedDisk(call, r.project_id(), r.id(), r.vm_id(), &disk, &vm));
    EMU_TRY(requireText(r.snapshot_id(), "snapshot_id"));
    cv1::Snapshot* snapshot = findSnapshot(disk, r.snapshot_id());
    if (!snapshot) return notFound("snapshot " + r.snapshot_id() + " not found on disk " + r.id());
    // If the snapshot was taken at 50 GiB and the disk now has 80, the disk goes back to 50.
    disk->mutable_disk()->set_size_gib(snapshot->size_gib());
    makeActive(disk, r.snapshot_id());
    // A boot disk's size is held twice, on the disk and on the machine. Both must agree, and the
    // machine is priced again after its size has changed. Other disks leave the machine's record
    // alone.
    if (disk->disk().disk_type() == cv1::Disk::DISK_TYPE_BOOT) {
        vm->mutable_vm()->set_boot_disk_size_gib(static_cast<uint32_t>(snapshot->size_gib()));
        EMU_TRY(priceMachine(call, vm));
    }
    return Status::OK;
}

}  // namespace

// The response has no name because nothing is put in it; the status alone tells the outcome. The
// other writes below work the same way.
Status VmService::CreateStorageDisk(ServerContext* ctx, const cv1::CreateStorageDiskRequest* r,
                                    cv1::CreateStorageDiskResponse*) {
    return rt_.write(ctx, *r, kVmService, "CreateStorageDisk", [&](Call& call) { return createDisk(call, *r); });
}

Status VmService::ListDisks(ServerContext* ctx, const cv1::ListDisksRequest* r, cv1::ListDisksResponse* out) {
    return rt_.read(ctx, *r, kVmService, "ListDisks", [&](Call& call) { return listDisks(call, *r, out); });
}

Status VmService::GetDisk(ServerContext* ctx, const cv1::GetDiskRequest* r, cv1::GetDiskResponse* out) {
    return rt_.read(ctx, *r, kVmService, "GetDisk", [&](Call& call) {
        ev1::DiskRecord* disk = nullptr;
        // Any disk of the project will do, boot disks included, and its snapshots are returned
        // along with it.
        EMU_TRY(needDisk(call, r->project_id(), r->id(), "id", &disk));
        *out->mutable_disk() = diskView(*disk);
        *out->mutable_snapshots() = disk->snapshots();
        return Status::OK;
    });
}

Status VmService::DeleteStorageDisk(ServerContext* ctx, const cv1::DeleteStorageDiskRequest* r,
                                    cv1::DeleteStorageDiskResponse*) {
    return rt_.write(ctx, *r, kVmService, "DeleteStorageDisk", [&](Call& call) { return deleteDisk(call, *r); });
}

Status VmService::AttachStorageDisk(ServerContext* ctx, const cv1::AttachStorageDiskRequest* r,
                                    cv1::AttachStorageDiskResponse*) {
    return rt_.write(ctx, *r, kVmService, "AttachStorageDisk", [&](Call& call) { return attachDisk(call, *r); });
}

Status VmService::DetachStorageDisk(ServerContext* ctx, const cv1::DetachStorageDiskRequest* r,
                                    cv1::DetachStorageDiskResponse*) {
    return rt_.write(ctx, *r, kVmService, "DetachStorageDisk", [&](Call& call) { return detachDisk(call, *r); });
}

Status VmService::CreateDiskSnapshot(ServerContext* ctx, const cv1::CreateDiskSnapshotRequest* r,
                                     cv1::CreateDiskSnapshotResponse*) {
    return rt_.write(ctx, *r, kVmService, "CreateDiskSnapshot", [&](Call& call) { return createSnapshot(call, *r); });
}

Status VmService::ListDiskSnapshots(ServerContext* ctx, const cv1::ListDiskSnapshotsRequest* r,
                                    cv1::ListDiskSnapshotsResponse* out) {
    // Needs no machine, unlike creating, deleting or reverting, so the snapshots of a detached
    // disk can still be listed. They are returned all at once, without pages.
    return rt_.read(ctx, *r, kVmService, "ListDiskSnapshots", [&](Call& call) {
        ev1::DiskRecord* disk = nullptr;
        EMU_TRY(needDisk(call, r->project_id(), r->id(), "id", &disk));
        *out->mutable_snapshots() = disk->snapshots();
        return Status::OK;
    });
}

Status VmService::DeleteDiskSnapshot(ServerContext* ctx, const cv1::DeleteDiskSnapshotRequest* r,
                                     cv1::DeleteDiskSnapshotResponse*) {
    return rt_.write(ctx, *r, kVmService, "DeleteDiskSnapshot", [&](Call& call) { return deleteSnapshot(call, *r); });
}

Status VmService::RevertDisk(ServerContext* ctx, const cv1::RevertDiskRequest* r, cv1::RevertDiskResponse*) {
    return rt_.write(ctx, *r, kVmService, "RevertDisk", [&](Call& call) { return revertDisk(call, *r); });
}

}  // namespace zarn::emu
