/*
 * Works out how much room the catalog's hosts have left and answers machine-type searches from it.
 * Usage is summed from the machines in the state and passed in by the caller, so nothing here
 * reserves capacity or keeps a running count. A search checks the request, turns matching
 * configurations into priced offers, sorts them, builds category summaries over the full list and
 * then copies out one page. Search and placement share the same fit calculation, so an offer with
 * machines available is one placement can satisfy for the same usage.
 */
#include "market.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "paging.h"
#include "status.h"

namespace zarn::emu {

namespace cv1 = org::zarn::compute::v1;

constexpr int kPriceScale = 4;

// Counts machines whatever their phase, so a stopped one still holds its share of the host. A host
// without machines gets no entry here, and usageOf supplies the zeros.
UsageByHost hostUsage(const zarn::emulator::v1::State& state) {
    UsageByHost usage;
    for (const auto& vm : state.vms()) {
        HostUsage& u = usage[vm.host_name()];
        u.vcpus += static_cast<int>(vm.vm().vcpus());
        u.memoryGib += static_cast<int>(vm.vm().memory());
        u.gpus += static_cast<int>(vm.vm().gpu_quantity());
        u.vms += 1;
    }
    return usage;
}

// The scarcest resource decides. With 48 vCPUs and 128 GiB free, a size of 8 vCPUs and 32 GiB
// gives min(6, 4) = 4. The first check also keeps zero out of the divisors, and the GPU division
// is skipped when no GPUs are asked for.
int machinesThatFit(const HostSpec& host, const HostUsage& used, int vcpus, int memoryGib, int gpus) {
    if (!host.online || vcpus <= 0 || memoryGib <= 0 || gpus < 0) return 0;
    int n = std::min((host.vcpus - used.vcpus) / vcpus, (host.memoryGib - used.memoryGib) / memoryGib);
    if (gpus > 0) n = std::min(n, (host.gpus - used.gpus) / gpus);
    // A host holding more than its specification has negative free capacity, which must count as
    // no room and not reduce the sum in availableOn.
    return std::max(n, 0);
}

namespace {

// Returns a shared zero record for a host without machines. The map is const, so operator[], which
// would insert an entry, can't be used.
const HostUsage& usageOf(const UsageByHost& usage, const std::string& host) {
    static const HostUsage none;
    auto it = usage.find(host);
    return it == usage.end() ? none : it->second;
}

// Sums in 64 bits and caps the result, since many large host counts could overflow the int that
// the response carries.
int availableOn(const HostConfig& config, const UsageByHost& usage, int vcpus, int memoryGib, int gpus) {
    int64_t total = 0;
    for (const auto& host : config.hosts) {
        total += machinesThatFit(host, usageOf(usage, host.name), vcpus, memoryGib, gpus);
    }
    return static_cast<int>(std::min<int64_t>(total, INT32_MAX));
}

// Unit prices are copied as the catalog writes them, while the totals are the computed decimals
// for the requested size.
cv1::ListVMMachineTypesResponse::HostConfigCategory offerOf(const HostConfig& config, const MarketDataCenter& dc,
                                                          const OfferPrice& price, int available) {
    cv1::ListVMMachineTypesResponse::HostConfigCategory offer;
    offer.set_id(config.id);
    offer.set_cpu_model(config.cpuModel);
    offer.set_gpu_model(config.gpuModel);
    offer.set_data_center_id(config.dataCenterId);
    offer.mutable_vcpu_price_hr()->set_value(config.vcpuPriceHr);
    offer.mutable_total_vcpu_price_hr()->set_value(price.vcpu.text());
    offer.mutable_memory_gib_price_hr()->set_value(config.memoryGibPriceHr);
    offer.mutable_total_memory_price_hr()->set_value(price.memory.text());
    offer.mutable_gpu_price_hr()->set_value(config.gpuPriceHr);
    offer.mutable_total_gpu_price_hr()->set_value(price.gpu.text());
    offer.mutable_storage_gib_price_hr()->set_value(config.storageGibPriceHr);
    offer.mutable_total_storage_price_hr()->set_value(price.storage.text());
    offer.mutable_total_price_hr()->set_value(price.total.text());
    offer.set_count_vm_available(available);
    offer.set_machine_type(config.machineType);
    offer.set_renewable_energy(dc.renewableEnergy);
    return offer;
}

// Adds an offer to the category of its name: the lowest price and the sum of machines.
template <class Category>
void addToCategory(google::protobuf::RepeatedPtrField<Category>* categories, const std::string& name,
                   const Decimal& price, int available, std::vector<Decimal>* minimums) {
    // Entry i of minimums belongs to category i. Both lists grow together at the end, so the
    // caller must start with both empty and pass the same pair each time.
    for (int i = 0; i < categories->size(); ++i) {
        Category* c = categories->Mutable(i);
        if (c->name() != name) continue;
        c->set_count_vm_available(c->count_vm_available() + available);
        // Compare the decimals, not their text: as strings, "10.0000" would sort below "9.0000".
        if (price.compare((*minimums)[static_cast<size_t>(i)]) < 0) {
            (*minimums)[static_cast<size_t>(i)] = price;
            c->mutable_min_price_hr()->set_value(price.text());
        }
        return;
    }
    Category* c = categories->Add();
    c->set_name(name);
    c->set_count_vm_available(available);
    c->mutable_min_price_hr()->set_value(price.text());
    minimums->push_back(price);
}

// The first failing check decides the answer. Region and data center are looked up separately, so
// a known data center outside the known region passes here and simply matches no offers later.
grpc::Status checkSearch(const Catalog& catalog, const cv1::ListVMMachineTypesRequest& r) {
    if (r.vcpu() <= 0) return invalidArgument("vcpu must be at least 1");
    if (r.memory_gib() <= 0) return invalidArgument("memory_gib must be at least 1");
    if (r.gpu() < 0) return invalidArgument("gpu must not be negative");
    if (r.storage_gib() < 0) return invalidArgument("storage_gib must not be negative");
    if (!r.region_id().empty() && !catalog.findRegion(r.region_id())) {
        return notFound("region " + r.region_id() + " not found");
    }
    if (!r.data_center_id().empty() && !catalog.findDataCenter(r.data_center_id())) {
        return notFound("data center " + r.data_center_id() + " not found");
    }
    if (!r.order_by().empty() && r.order_by() != "price" && r.order_by() != "-price") {
        return invalidArgument("order_by must be price or -price");
    }
    return grpc::Status::OK;
}

}  // namespace

const HostSpec* placeMachine(const HostConfig& config, const UsageByHost& usage, int vcpus, int memoryGib,
                             int gpus) {
    for (const auto& host : config.hosts) {
        if (machinesThatFit(host, usageOf(usage, host.name), vcpus, memoryGib, gpus) > 0) return &host;
    }
    return nullptr;
}

std::optional<OfferPrice> offerPrice(const HostConfig& config, int vcpus, int memoryGib, int gpus,
                                     int storageGib) {
    auto vcpuUnit = Decimal::parse(config.vcpuPriceHr);
    auto memoryUnit = Decimal::parse(config.memoryGibPriceHr);
    auto gpuUnit = Decimal::parse(config.gpuPriceHr);
    auto storageUnit = Decimal::parse(config.storageGibPriceHr);
    if (!vcpuUnit || !memoryUnit || !gpuUnit || !storageUnit) return std::nullopt;
    auto vcpu = vcpuUnit->times(vcpus);
    auto memory = memoryUnit->times(memoryGib);
    auto gpu = gpuUnit->times(gpus);
    auto storage = storageUnit->times(storageGib);
    if (!vcpu || !memory || !gpu || !storage) return std::nullopt;
    // The sum uses the parts before trimming, and a step that overflows leaves total empty so that
    // the later additions are skipped.
    auto total = vcpu->plus(*memory);
    if (total) total = total->plus(*gpu);
    if (total) total = total->plus(*storage);
    if (!total) return std::nullopt;
    // Totals read like money: at least four places, no trailing zeros beyond.
    auto money = [](const Decimal& d) { return d.trimmed(kPriceScale); };
    return OfferPrice{money(*vcpu), money(*memory), money(*gpu), money(*storage), money(*total)};
}

grpc::Status searchMachineTypes(const Catalog& catalog, const UsageByHost& usage,
                                const cv1::ListVMMachineTypesRequest& r, cv1::ListVMMachineTypesResponse* response) {
    EMU_TRY(checkSearch(catalog, r));

    // The pointers lead into the catalog, which must stay unchanged during the search.
    struct Offer {
        const HostConfig* config;
        const MarketDataCenter* dc;
        OfferPrice price;
        int available;
    };
    std::vector<Offer> offers;
    int maxVcpu = 0, maxMemory = 0, maxGpu = 0;
    for (const auto& config : catalog.hostConfigs) {
        const MarketDataCenter* dc = catalog.findDataCenter(config.dataCenterId);
        if (!dc) continue;
        if (!r.region_id().empty() && dc->regionId != r.region_id()) continue;
        if (!r.data_center_id().empty() && dc->id != r.data_center_id()) continue;
        if (!r.cpu_model().empty() && config.cpuModel != r.cpu_model()) continue;
        if (!r.gpu_model().empty() && config.gpuModel != r.gpu_model()) continue;
        // Machines without GPUs go to hosts without them, and the other way round.
        if ((r.gpu() > 0) != !config.gpuModel.empty()) continue;
        // These maxima are taken before the availability check, so a request too large for every
        // host still learns what is free. They are independent: hosts with 32 vCPUs and 64 GiB
        // free and 8 vCPUs and 256 GiB free report 32 and 256, though neither offers both.
        for (const auto& host : config.hosts) {
            if (!host.online) continue;
            const HostUsage& used = usageOf(usage, host.name);
            maxVcpu = std::max(maxVcpu, host.vcpus - used.vcpus);
            maxMemory = std::max(maxMemory, host.memoryGib - used.memoryGib);
            maxGpu = std::max(maxGpu, host.gpus - used.gpus);
        }
        int available = availableOn(config, usage, r.vcpu(), r.memory_gib(), r.gpu());
        // Full configurations are dropped before pricing, so a size that can't be priced is an
        // error only where it would fit.
        if (available == 0) continue;
        auto price = offerPrice(config, r.vcpu(), r.memory_gib(), r.gpu(), r.storage_gib());
        if (!price) return invalidArgument("the requested size is too large to price");
        offers.push_back({&config, dc, *price, available});
    }

    const bool descending = r.order_by() == "-price";
    // Stability keeps equal prices in catalog order, so pages of repeated searches line up.
    // Descending tests c > 0 because negating the ascending test would call equal offers less than
    // each other, which the sort forbids.
    std::stable_sort(offers.begin(), offers.end(), [&](const Offer& a, const Offer& b) {
        int c = a.price.total.compare(b.price.total);
        return descending ? c > 0 : c < 0;
    });

    *response->mutable_request() = r;
    response->set_max_vcpu(maxVcpu);
    response->set_max_memory_gib(maxMemory);
    response->set_max_gpu(maxGpu);
    std::vector<Decimal> cpuMin, gpuMin, dcMin;
    // Summaries run over all offers before paging, so the counts and lowest prices are the same on
    // each page.
    int64_t total = 0;
    for (const auto& o : offers) {
        total += o.available;
        addToCategory(response->mutable_cpumodels(), o.config->cpuModel, o.price.total, o.available, &cpuMin);
        if (!o.config->gpuModel.empty()) {
            addToCategory(response->mutable_gpumodels(), o.config->gpuModel, o.price.total, o.available, &gpuMin);
        }
        // Data centers are matched by id instead of name, so the merge is written out here. dcMin
        // runs parallel to the response list, as in addToCategory.
        bool found = false;
        for (int i = 0; i < response->datacenters_size(); ++i) {
            auto* c = response->mutable_datacenters(i);
            if (c->id() != o.dc->id) continue;
            found = true;
            c->set_count_vm_available(c->count_vm_available() + o.available);
            if (o.price.total.compare(dcMin[static_cast<size_t>(i)]) < 0) {
                dcMin[static_cast<size_t>(i)] = o.price.total;
                c->mutable_min_price_hr()->set_value(o.price.total.text());
            }
        }
        if (!found) {
            auto* c = response->add_datacenters();
            c->set_id(o.dc->id);
            c->set_count_vm_available(o.available);
            c->set_renewable_energy(o.dc->renewableEnergy);
            c->mutable_min_price_hr()->set_value(o.price.total.text());
            dcMin.push_back(o.price.total);
        }
    }
    response->set_count_vm_available(static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)));

    PageWindow window;
    EMU_TRY(pageWindow(r.page_number(), r.page_size(), offers.size(), &window));
    for (size_t i = window.begin; i < window.end; ++i) {
        *response->add_hostconfigs() = offerOf(*offers[i].config, *offers[i].dc, offers[i].price, offers[i].available);
    }
    return grpc::Status::OK;
}

}  // namespace zarn::emu
