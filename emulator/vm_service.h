// The VM service (machines, their disks and snapshots, private images and the
// market) and the region service.
#pragma once

#include "org/zarn/compute/v1/region.grpc.pb.h"
#include "org/zarn/compute/v1/vm.grpc.pb.h"
#include "runtime.h"

namespace zarn::emu {

namespace cv1 = org::zarn::compute::v1;
using grpc::ServerContext;
using grpc::Status;

// The machine as answered: its record joined with its disks and the rules of
// its security groups, in the state it is in at `now` (or, when
// `passingState` is set, in the state it has just entered).
cv1::VM vmView(Store& store, const ev1::VmRecord& record, int64_t now, bool passingState = false);
// A disk as answered (without the storage class, which is only given on create).
cv1::Disk diskView(const ev1::DiskRecord& record);

class VmService final : public cv1::VMService::Service {
public:
    explicit VmService(Runtime& runtime) : rt_(runtime) {}

    // Machines (vm_service.cpp)
    Status CreateVM(ServerContext*, const cv1::CreateVMRequest*, cv1::CreateVMResponse*) override;
    Status GetVM(ServerContext*, const cv1::GetVMRequest*, cv1::GetVMResponse*) override;
    Status ListVMs(ServerContext*, const cv1::ListVMsRequest*, cv1::ListVMsResponse*) override;
    Status RebootVM(ServerContext*, const cv1::RebootVMRequest*, cv1::RebootVMResponse*) override;
    Status StartVM(ServerContext*, const cv1::StartVMRequest*, cv1::StartVMResponse*) override;
    Status StopVM(ServerContext*, const cv1::StopVMRequest*, cv1::StopVMResponse*) override;
    Status TerminateVM(ServerContext*, const cv1::TerminateVMRequest*, cv1::TerminateVMResponse*) override;
    Status ResizeVM(ServerContext*, const cv1::ResizeVMRequest*, cv1::ResizeVMResponse*) override;
    Status ListVMDisks(ServerContext*, const cv1::ListVMDisksRequest*, cv1::ListVMDisksResponse*) override;
    Status ResizeVMDisk(ServerContext*, const cv1::ResizeVMDiskRequest*, cv1::ResizeVMDiskResponse*) override;

    // Private images (vm_images.cpp)
    Status CreatePrivateVMImage(ServerContext*, const cv1::CreatePrivateVMImageRequest*,
                                cv1::CreatePrivateVMImageResponse*) override;
    Status DeletePrivateVMImage(ServerContext*, const cv1::DeletePrivateVMImageRequest*,
                                cv1::DeletePrivateVMImageResponse*) override;
    Status ListPrivateVMImages(ServerContext*, const cv1::ListPrivateVMImagesRequest*,
                               cv1::ListPrivateVMImagesResponse*) override;

    // The market (vm_market.cpp)
    Status ListPublicVMImages(ServerContext*, const cv1::ListPublicVMImagesRequest*,
                              cv1::ListPublicVMImagesResponse*) override;
    Status ListVMMachineTypes(ServerContext*, const cv1::ListVMMachineTypesRequest*,
                              cv1::ListVMMachineTypesResponse*) override;
    Status ListVMDataCenters(ServerContext*, const cv1::ListVMDataCentersRequest*,
                             cv1::ListVMDataCentersResponse*) override;

    // Storage disks and snapshots (vm_disks.cpp)
    Status CreateStorageDisk(ServerContext*, const cv1::CreateStorageDiskRequest*,
                             cv1::CreateStorageDiskResponse*) override;
    Status ListDisks(ServerContext*, const cv1::ListDisksRequest*, cv1::ListDisksResponse*) override;
    Status GetDisk(ServerContext*, const cv1::GetDiskRequest*, cv1::GetDiskResponse*) override;
    Status DeleteStorageDisk(ServerContext*, const cv1::DeleteStorageDiskRequest*,
                             cv1::DeleteStorageDiskResponse*) override;
    Status AttachStorageDisk(ServerContext*, const cv1::AttachStorageDiskRequest*,
                             cv1::AttachStorageDiskResponse*) override;
    Status DetachStorageDisk(ServerContext*, const cv1::DetachStorageDiskRequest*,
                             cv1::DetachStorageDiskResponse*) override;
    Status CreateDiskSnapshot(ServerContext*, const cv1::CreateDiskSnapshotRequest*,
                              cv1::CreateDiskSnapshotResponse*) override;
    Status ListDiskSnapshots(ServerContext*, const cv1::ListDiskSnapshotsRequest*,
                             cv1::ListDiskSnapshotsResponse*) override;
    Status DeleteDiskSnapshot(ServerContext*, const cv1::DeleteDiskSnapshotRequest*,
                              cv1::DeleteDiskSnapshotResponse*) override;
    Status RevertDisk(ServerContext*, const cv1::RevertDiskRequest*, cv1::RevertDiskResponse*) override;

private:
    Runtime& rt_;
};

class RegionService final : public cv1::RegionService::Service {
public:
    explicit RegionService(Runtime& runtime) : rt_(runtime) {}
    Status ListRegions(ServerContext*, const cv1::ListRegionsRequest*, cv1::ListRegionsResponse*) override;

private:
    Runtime& rt_;
};

inline constexpr const char* kVmService = "VMService";

// Shared by the machine and disk handlers.
Status needVm(Call& call, const std::string& projectId, const std::string& vmId, const std::string& field,
              ev1::VmRecord** out);
Status needDisk(Call& call, const std::string& projectId, const std::string& diskId, const std::string& field,
                ev1::DiskRecord** out);
// The machine's exact price per hour: compute and boot disk.
Status priceMachine(Call& call, ev1::VmRecord* record);

}  // namespace zarn::emu
