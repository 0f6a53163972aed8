// The market the emulator starts with: regions, the suppliers' data centers
// with their storage and network prices, host configurations (machine types)
// with their hosts and prices, public images, and the demo user with one
// billing account. It is built in code at every start and never changes.
#pragma once

#include <string>
#include <vector>

#include "emulator_state.pb.h"
#include "org/zarn/compute/v1/billingaccount.pb.h"
#include "org/zarn/compute/v1/region.pb.h"
#include "org/zarn/compute/v1/vm.pb.h"

namespace zarn::emu {

struct HostSpec {
    std::string name;
    int vcpus = 0;
    int memoryGib = 0;
    int gpus = 0;
    bool online = true;
};

// One machine type of one data center. Prices are decimal texts per hour: per
// vCPU, per GiB of memory, per GPU ("0" without GPUs) and per GiB of storage.
struct HostConfig {
    std::string id;
    std::string dataCenterId;
    std::string machineType;
    std::string cpuModel;
    std::string gpuModel;  // empty without GPUs
    std::vector<std::string> gpuPciTypes;
    int vcpuPerCpuThread = 2;
    std::string vcpuPriceHr;
    std::string memoryGibPriceHr;
    std::string gpuPriceHr = "0";  // per GPU; "0" for machines without
    std::string storageGibPriceHr;
    double minVcpuPerMemoryGib = 0;
    double maxVcpuPerMemoryGib = 0;
    double minVcpuPerGpu = 0;
    double maxVcpuPerGpu = 0;
    std::vector<HostSpec> hosts;
};

struct MarketDataCenter {
    std::string id;
    std::string regionId;
    std::string supplierName;
    std::string ownerEmail;  // the supplier's account
    std::string billingAccountId;
    std::string frontendId;
    bool renewableEnergy = false;
    double lat = 0;
    double lng = 0;
    // Per GiB and hour, for disks and snapshots of each storage class.
    std::string localDiskGibPriceHr, localSnapshotGibPriceHr;
    std::string networkDiskGibPriceHr, networkSnapshotGibPriceHr;
    // Per hour, for a network's virtual router of each size.
    std::string smallRouterPriceHr, mediumRouterPriceHr, largeRouterPriceHr;
};

struct Catalog {
    zarn::emulator::v1::User user;  // the one account that holds API keys
    std::vector<zarn::emulator::v1::User> suppliers;
    org::zarn::compute::v1::BillingAccount billingAccount;
    std::vector<org::zarn::compute::v1::Region> regions;
    std::vector<MarketDataCenter> dataCenters;
    std::vector<HostConfig> hostConfigs;
    std::vector<org::zarn::compute::v1::ListPublicVMImagesResponse::Image> publicImages;
    int64_t createdMs = 0;  // the creation time shown for seeded things

    const org::zarn::compute::v1::Region* findRegion(const std::string& id) const;
    const MarketDataCenter* findDataCenter(const std::string& id) const;
    const HostConfig* findHostConfig(const std::string& dataCenterId, const std::string& machineType) const;
    const HostConfig* findHostConfigById(const std::string& id) const;
    const org::zarn::compute::v1::ListPublicVMImagesResponse::Image* findImage(const std::string& id) const;
    const zarn::emulator::v1::User* findSupplierByEmail(const std::string& email) const;
};

const Catalog& catalog();

}  // namespace zarn::emu
