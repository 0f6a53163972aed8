// The search group: machine types on the market with their prices (no command
// word), public images, regions and data centers. Its options belong to the
// group and come before the command word; the commands have none of their own.
#include "org/zarn/compute/v1/region.grpc.pb.h"
#include "org/zarn/compute/v1/vm.grpc.pb.h"

#include "groups/compute_common.h"
#include "groups/groups.h"
#include "service/rpc.h"
#include "shell/group.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;
using VmStub = v1::VMService::Stub;
using RegionStub = v1::RegionService::Stub;

// The offers asked for in one search; no further page is read.
constexpr int kOfferPageSize = 100;

struct SearchGroup {
    std::unique_ptr<VmStub> vms;
    std::unique_ptr<RegionStub> regions;
    std::string region;
    std::int64_t vcpus = 0;
    std::int64_t mem = 0;
    std::int64_t gpus = 0;
};

std::vector<std::string> commandLines();

void showSearchUsage(ZarnCtl& app, std::ostream& e, const FlagSet& groupSet) {
    e << "search group usage: \"zarnctl [global option...] search [command|group option...]\"\n"
      << "\nSearch for compute resources with \"zarnctl search\"\n"
      << "\ngroup options:\n";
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

Err searchMachineTypes(ZarnCtl& app, SearchGroup& group) {
    v1::ListVMMachineTypesRequest request;
    request.set_page_size(kOfferPageSize);
    if (!group.region.empty()) request.set_region_id(group.region);
    if (group.vcpus == 0) return Error("vcpus is a required argument");
    auto vcpus = toInt32("vcpus", group.vcpus);
    if (!vcpus) return vcpus.error();
    request.set_vcpu(*vcpus);
    if (group.mem == 0) return Error("mem is a required argument");
    auto mem = toInt32("mem", group.mem);
    if (!mem) return mem.error();
    request.set_memory_gib(*mem);
    if (group.gpus != 0) {
        auto gpus = toInt32("gpus", group.gpus);
        if (!gpus) return gpus.error();
        request.set_gpu(*gpus);
    }

    app.msg(2, "searching for available compute");
    auto answer = zarn::call(app, *group.vms, &VmStub::ListVMMachineTypes, request);
    if (!answer) return answer.error();
    std::vector<Record> listings;
    for (const auto& host : answer->hostconfigs()) listings.push_back(searchListing(host, answer->request()));
    return app.outS(listings);
}

Err listImages(ZarnCtl& app, SearchGroup& group) {
    app.msg(2, "requesting image list");
    return outAnswer(app, zarn::call(app, *group.vms, &VmStub::ListPublicVMImages, v1::ListPublicVMImagesRequest()));
}

Err listRegions(ZarnCtl& app, SearchGroup& group) {
    app.msg(2, "requesting region list");
    return outAnswer(app, zarn::call(app, *group.regions, &RegionStub::ListRegions, v1::ListRegionsRequest()));
}

Err listDataCenters(ZarnCtl& app, SearchGroup& group) {
    v1::ListVMDataCentersRequest request;
    if (!group.region.empty()) request.add_region_id(group.region);
    app.msg(2, "requesting data centers");
    return outAnswer(app, zarn::call(app, *group.vms, &VmStub::ListVMDataCenters, request));
}

// The commands read the group's options and no words of their own.
struct SearchCommand {
    std::string_view word;
    Err (*run)(ZarnCtl& app, SearchGroup& group);
    std::string_view help;
};

// The context's region is deliberately not a default here.
constexpr OptionDecl kGroupOptions[] = {
    textOption("region", "filter to a region"),
    intOption("vcpus", "number of vcpus"),
    intOption("mem", "memory in gb"),
    intOption("gpus", "number of gpus"),
};

constexpr SearchCommand kCommands[] = {
    {"images", listImages, "list available operating system images"},
    {"regions", listRegions, "list available regions"},
    {"data-centers", listDataCenters, "list available data centers"},
};

std::vector<std::string> commandLines() {
    std::vector<std::string> lines;
    for (const auto& command : kCommands) lines.push_back(usageLine(command.word, command.help, 16));
    return lines;
}

}  // namespace

Err runSearchCommand(ZarnCtl& app, const Words& words) {
    SearchGroup group;
    group.vms = v1::VMService::NewStub(app.conn);
    group.regions = v1::RegionService::NewStub(app.conn);
    FlagSet set("search", ErrorHandling::Exit, *app.stderr_);
    set.setUsage([&app, &set] { showSearchUsage(app, usageStream(app, set), set); });
    OptionValues options;
    options.registerOn(set, kGroupOptions, &app.contextConfig);
    set.parse(std::vector<std::string>(words.begin() + (words.empty() ? 0 : 1), words.end()));
    group.region = options.text("region");
    group.vcpus = options.number("vcpus");
    group.mem = options.number("mem");
    group.gpus = options.number("gpus");

    // The commands read no words of their own: the options come before the command word.
    const auto& rest = set.args();
    if (rest.empty()) return searchMachineTypes(app, group);
    for (const auto& command : kCommands) {
        if (command.word != rest.front()) continue;
        refuseLeftoverWords(app, std::vector<std::string>(rest.begin() + 1, rest.end()), 0);
        return command.run(app, group);
    }
    std::vector<std::string_view> known;
    for (const auto& command : kCommands) known.push_back(command.word);
    suggestWord(app, "command", rest.front(), known);
    showSearchUsage(app, *app.stderr_, set);
    app.usageError = true;
    return {};
}

std::vector<CommandInfo> searchCommands() {
    std::vector<CommandInfo> commands;
    for (const auto& command : kCommands) commands.push_back({command.word, {}, {}, command.help});
    return commands;
}

Options searchGroupOptions() { return kGroupOptions; }

}  // namespace zarn
