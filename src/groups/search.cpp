// The search group: machine types on the market with their prices (no command
// word), public images, regions and data centers. Its options belong to the
// group and stand before or after the command word; the commands have none
// of their own.
#include "org/zarn/compute/v1/region.grpc.pb.h"
#include "org/zarn/compute/v1/vm.grpc.pb.h"

#include <sstream>

#include "groups/resource_commands.h"
#include "groups/record_kinds.h"
#include "service/rpc.h"
#include "cli/command.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;
using VmStub = v1::VMService::Stub;
using RegionStub = v1::RegionService::Stub;

// The offers asked for in one search; no further page is read.
constexpr int kOfferPageSize = 100;

struct SearchGroup {
    Client<v1::VMService> vms;
    Client<v1::RegionService> regions;
};

// The context's region is deliberately not a default here.
constexpr OptionDecl kGroupOptions[] = {
    textOption("region", "filter to a region", {}, ArgKind::RegionId),
    intOption("vcpus", "number of vcpus"),
    intOption("mem", "memory in gb"),
    intOption("gpus", "number of gpus"),
};

std::vector<std::string> commandLines();

// One text for the group and its commands, which have no options of their own.
void showSearchUsage(ZarnCtl& app, std::ostream& e, const FlagSet*) {
    e << "search group usage: \"zarnctl [global option...] search [command|group option...]\"\n"
      << "\nSearch for compute resources with \"zarnctl search\"\n"
      << "\ngroup options:\n";
    FlagSet groupSet("search");
    OptionValues values;
    values.registerOn(groupSet, kGroupOptions, nullptr);
    groupSet.printDefaults(e);
    e << "\ncommands:\n";
    for (const auto& line : commandLines()) e << line << '\n';
    printGlobalOptions(app, e);
    e.flush();
}

// A Decimal's text exactly as received; an absent Decimal gives the empty text.
std::string price(const google::type::Decimal& decimal) { return decimal.value(); }

// The record printed for one host config; the sizes come from the copy of the
// request that the service returns, the same for every record of an answer.
Record searchListing(const v1::ListVMMachineTypesResponse::HostConfigCategory& host,
                     const v1::ListVMMachineTypesRequest& asked) {
    // "0" alone means the offer has no GPU; "0.00" and the like still show.
    const bool noGpu = host.gpu_price_hr().value() == "0";
    auto size = [](std::int32_t value) { return std::uint64_t{static_cast<std::uint32_t>(value)}; };
    return {
        {"countVmAvailable", "countVmAvailable", std::int64_t{host.count_vm_available()}, true},
        {"cpuModel", "cpuModel", host.cpu_model(), true},
        {"dataCenterId", "dataCenterId", host.data_center_id(), true},
        {"gpus", "gpus", size(asked.gpu()), true},
        {"gpuModel", "gpuModel", host.gpu_model(), true},
        {"gpuPriceHr", "gpuPriceHr", noGpu ? std::string() : price(host.gpu_price_hr()), true},
        {"machineType", "machineType", host.machine_type(), true},
        {"memoryGib", "memoryGib", size(asked.memory_gib()), true},
        {"memoryGibPriceHr", "memoryGibPriceHr", price(host.memory_gib_price_hr()), true},
        {"storageGib", "storageGib", size(asked.storage_gib()), true},
        {"storageGibPriceHr", "storageGibPriceHr", price(host.storage_gib_price_hr()), true},
        {"totalGpuPriceHr", "totalGpuPriceHr", noGpu ? std::string() : price(host.total_gpu_price_hr()), true},
        {"totalMemoryPriceHr", "totalMemoryPriceHr", price(host.total_memory_price_hr()), true},
        {"totalPriceHr", "totalPriceHr", price(host.total_price_hr()), true},
        {"totalStoragePriceHr", "totalStoragePriceHr", price(host.total_storage_price_hr()), true},
        {"totalVcpuPriceHr", "totalVcpuPriceHr", price(host.total_vcpu_price_hr()), true},
        {"vcpuPriceHr", "vcpuPriceHr", price(host.vcpu_price_hr()), true},
        {"vcpus", "vcpus", size(asked.vcpu()), true},
    };
}

// The group's own option values.
const OptionValues& searchOptions(const CommandCall& call) { return *call.groupValues; }

Err searchMachineTypes(CommandCall& call, SearchGroup& group) {
    ZarnCtl& app = call.app;
    const OptionValues& options = searchOptions(call);
    const std::string& region = options.text("region");
    const std::int64_t vcpuCount = options.number("vcpus");
    const std::int64_t memGib = options.number("mem");
    const std::int64_t gpuCount = options.number("gpus");
    v1::ListVMMachineTypesRequest request;
    request.set_page_size(kOfferPageSize);
    if (!region.empty()) request.set_region_id(region);
    if (vcpuCount == 0) return Error("vcpus is a required argument");
    auto vcpus = toInt32("vcpus", vcpuCount);
    if (!vcpus) return vcpus.error();
    request.set_vcpu(*vcpus);
    if (memGib == 0) return Error("mem is a required argument");
    auto mem = toInt32("mem", memGib);
    if (!mem) return mem.error();
    request.set_memory_gib(*mem);
    if (gpuCount != 0) {
        auto gpus = toInt32("gpus", gpuCount);
        if (!gpus) return gpus.error();
        request.set_gpu(*gpus);
    }

    app.msg(2, "searching for available compute");
    auto answer = zarn::call(app.session, group.vms, &VmStub::ListVMMachineTypes, request);
    if (!answer) return answer.error();
    std::vector<Record> listings;
    for (const auto& host : answer->hostconfigs()) listings.push_back(searchListing(host, answer->request()));
    const RecordKind kind = searchRecordKind();
    return app.print(listings, kind.columns, kind.defaults);
}

Err listImages(CommandCall& call, SearchGroup& group) {
    ZarnCtl& app = call.app;
    app.msg(2, "requesting image list");
    return outAnswer(app, zarn::call(app.session, group.vms, &VmStub::ListPublicVMImages, v1::ListPublicVMImagesRequest()), Answer::Listing);
}

Err listRegions(CommandCall& call, SearchGroup& group) {
    ZarnCtl& app = call.app;
    app.msg(2, "requesting region list");
    return outAnswer(app, zarn::call(app.session, group.regions, &RegionStub::ListRegions, v1::ListRegionsRequest()), Answer::Listing);
}

Err listDataCenters(CommandCall& call, SearchGroup& group) {
    ZarnCtl& app = call.app;
    const std::string& region = searchOptions(call).text("region");
    v1::ListVMDataCentersRequest request;
    if (!region.empty()) request.add_region_id(region);
    app.msg(2, "requesting data centers");
    return outAnswer(app, zarn::call(app.session, group.vms, &VmStub::ListVMDataCenters, request), Answer::Listing);
}

// The commands read the group's options and no words of their own; without a
// command word the group searches the market.
constexpr Command<SearchGroup> kCommands[] = {
    {"", searchMachineTypes, {}, {}, {}, Listing::Unlisted},
    {"images", listImages, {}, {}, "list available operating system images"},
    {"regions", listRegions, {}, {}, "list available regions"},
    {"data-centers", listDataCenters, {}, {}, "list available data centers"},
};

constexpr Group<SearchGroup> kGroup{
    .name = "search",
    .help = "find available compute resources",
    .basic = true,
    .commands = kCommands,
    .usage = showSearchUsage,
    .groupOptions = kGroupOptions,
    .unknownWord = UnknownWord::UsageOnly,
};

std::vector<std::string> commandLines() { return usageLines(kGroup); }

}  // namespace

RecordKind searchRecordKind() {
    return {"offer", searchListing({}, {}),
            {"machineType", "dataCenterId", "cpuModel", "vcpus", "memoryGib", "gpuModel", "totalPriceHr", "countVmAvailable"},
            "search"};
}

GroupEntry searchGroup() { return entryOf<kGroup>(); }

}  // namespace zarn
