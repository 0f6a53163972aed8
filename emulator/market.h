// The market: free capacity of the catalog's hosts given the machines placed
// on them, and the machine-type search with prices computed exactly from the
// size asked for.
#pragma once

#include <grpcpp/support/status.h>

#include <map>
#include <optional>
#include <string>

#include "catalog.h"
#include "decimal.h"
#include "emulator_state.pb.h"
#include "org/zarn/compute/v1/vm.pb.h"

namespace zarn::emu {

struct HostUsage {
    int vcpus = 0;
    int memoryGib = 0;
    int gpus = 0;
    int vms = 0;
};

// What the machines of the state take from each host, by host name.
using UsageByHost = std::map<std::string, HostUsage>;
UsageByHost hostUsage(const zarn::emulator::v1::State& state);

// How many machines of the size fit on the host's free capacity (0 when offline).
int machinesThatFit(const HostSpec& host, const HostUsage& used, int vcpus, int memoryGib, int gpus);

// The first online host of the configuration with room for the size, or none.
const HostSpec* placeMachine(const HostConfig& config, const UsageByHost& usage, int vcpus, int memoryGib,
                             int gpus);

// The hourly prices of one machine of a configuration.
struct OfferPrice {
    Decimal vcpu, memory, gpu, storage;  // the totals per resource
    Decimal total;
};
// Empty when a unit price is malformed or a total overflows.
std::optional<OfferPrice> offerPrice(const HostConfig& config, int vcpus, int memoryGib, int gpus, int storageGib);

grpc::Status searchMachineTypes(const Catalog& catalog, const UsageByHost& usage,
                                const org::zarn::compute::v1::ListVMMachineTypesRequest& request,
                                org::zarn::compute::v1::ListVMMachineTypesResponse* response);

}  // namespace zarn::emu
