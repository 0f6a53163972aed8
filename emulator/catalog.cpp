/*
 * Builds the fixed world the emulator starts from: the demo user and billing account, regions,
 * suppliers, data centers, hosts with prices, and public images. Small helpers fill single
 * records, build() joins them, and catalog() makes the result once and hands out the same constant
 * object. Records refer to each other by plain strings, such as region ids and owner emails, and
 * nothing here checks that they match. The finders scan the lists and return pointers into that
 * object, or null when nothing matches.
 */
#include "catalog.h"

namespace zarn::emu {

namespace cv1 = org::zarn::compute::v1;

namespace {

// 2024-01-15T09:00:00Z
constexpr int64_t kSeededAtMs = 1705309200000;

// Makes count equal hosts, all online, numbered from 1 with two digits: "use1-a1" with 8 gives
// use1-a1-h01 to use1-a1-h08. From 10 on the padding zero is dropped.
std::vector<HostSpec> hosts(const std::string& prefix, int count, int vcpus, int memoryGib, int gpus = 0) {
    std::vector<HostSpec> out;
    for (int i = 1; i <= count; ++i) {
        out.push_back({prefix + "-h" + (i < 10 ? "0" : "") + std::to_string(i), vcpus, memoryGib, gpus, true});
    }
    return out;
}

// Prices are passed and kept as decimal text, so 0.000110 is not rounded to a binary fraction. The
// GPU fields keep their defaults; gpuConfig sets them.
HostConfig cpuConfig(const std::string& dc, const std::string& machineType, const std::string& cpu,
                     const std::string& vcpuPrice, const std::string& memPrice, const std::string& storagePrice,
                     std::vector<HostSpec> hostList) {
    HostConfig c;
    // The id joins data center and machine type, as in "us-east-1-std-a1". It is unique as long as
    // a data center lists a machine type once.
    c.id = dc;
    c.id.append("-").append(machineType);
    c.dataCenterId = dc;
    c.machineType = machineType;
    c.cpuModel = cpu;
    c.vcpuPriceHr = vcpuPrice;
    c.memoryGibPriceHr = memPrice;
    c.storageGibPriceHr = storagePrice;
    // The bounds are vCPUs per GiB, so 0.0625 means one vCPU for 16 GiB. For 64 GiB they work out
    // to 4 and 64 vCPUs.
    c.minVcpuPerMemoryGib = 0.0625;
    c.maxVcpuPerMemoryGib = 1;
    c.hosts = std::move(hostList);
    return c;
}

HostConfig gpuConfig(const std::string& dc, const std::string& machineType, const std::string& cpu,
                     const std::string& gpu, const std::string& pciType, const std::string& vcpuPrice,
                     const std::string& memPrice, const std::string& gpuPrice, const std::string& storagePrice,
                     std::vector<HostSpec> hostList) {
    // Starts from the CPU form, so a GPU machine type gets the same id scheme and the same memory
    // bounds, and then adds its own fields.
    HostConfig c = cpuConfig(dc, machineType, cpu, vcpuPrice, memPrice, storagePrice, std::move(hostList));
    c.gpuModel = gpu;
    c.gpuPciTypes = {pciType};
    c.gpuPriceHr = gpuPrice;
    // The bounds grow with the number of GPUs: two GPUs give 8 and 32 vCPUs.
    c.minVcpuPerGpu = 4;
    c.maxVcpuPerGpu = 16;
    return c;
}

// The picture address is derived from the id, so it differs between users without being listed.
zarn::emulator::v1::User user(const std::string& id, const std::string& email, const std::string& first,
                              const std::string& last) {
    zarn::emulator::v1::User u;
    u.set_id(id);
    u.set_email(email);
    u.set_first_name(first);
    u.set_last_name(last);
    u.set_picture("https://avatars.zarn.example/" + id + ".png");
    return u;
}

cv1::Region region(const std::string& id, const std::string& name) {
    cv1::Region r;
    r.set_id(id);
    r.set_name(name);
    return r;
}

// Every image gets the platform "linux"; another platform would need a parameter here.
cv1::ListPublicVMImagesResponse::Image image(const std::string& id, const std::string& name,
                                             const std::string& displayName, const std::string& description,
                                             int sizeGib) {
    cv1::ListPublicVMImagesResponse::Image i;
    i.set_id(id);
    i.set_name(name);
    i.set_display_name(displayName);
    i.set_description(description);
    i.set_platform("linux");
    i.set_size_gib(sizeGib);
    return i;
}

// Billing account and frontend ids are derived from the data center id: "us-east-1" gives
// "ba-us-east-1" and "fe-us-east-1". ownerEmail should equal a supplier's email, because the
// owner's user record is found through it.
MarketDataCenter dataCenter(const std::string& id, const std::string& region, const std::string& supplier,
                            const std::string& ownerEmail, bool renewable, double lat, double lng) {
    MarketDataCenter d;
    d.id = id;
    d.regionId = region;
    d.supplierName = supplier;
    d.ownerEmail = ownerEmail;
    d.billingAccountId = "ba-" + id;
    d.frontendId = "fe-" + id;
    d.renewableEnergy = renewable;
    d.lat = lat;
    d.lng = lng;
    // Disk, snapshot and router prices are the same for all catalog data centers, and are kept
    // apart from the storage price that each host configuration carries.
    d.localDiskGibPriceHr = "0.000096";
    d.localSnapshotGibPriceHr = "0.000055";
    d.networkDiskGibPriceHr = "0.000137";
    d.networkSnapshotGibPriceHr = "0.000068";
    d.smallRouterPriceHr = "0.0150";
    d.mediumRouterPriceHr = "0.0300";
    d.largeRouterPriceHr = "0.0600";
    return d;
}

// Order matters in one place: the user must be filled before the billing account, which copies the
// user's email.
Catalog build() {
    Catalog c;
    c.createdMs = kSeededAtMs;
    c.user = user("6f1c2a9e-3b1d-4c57-9a0e-2d8b7f4e1a10", "demo@zarn.example", "Dana", "Demo");

    c.billingAccount.set_id("ba-demo");
    *c.billingAccount.mutable_create_time() = [] {
        google::protobuf::Timestamp t;
        // The seed time is in milliseconds and the timestamp in seconds: 1705309200000 becomes
        // 1705309200 with nothing left over, so the nanoseconds stay zero.
        t.set_seconds(kSeededAtMs / 1000);
        return t;
    }();
    c.billingAccount.set_supply_enabled(true);
    c.billingAccount.set_demand_enabled(true);
    c.billingAccount.set_display_name("Demo Account");
    c.billingAccount.set_stripe_ref("payref-7d41c2e9");
    // This makes the demo user the owner of the account: the permission checks compare create_by
    // with the caller's email.
    c.billingAccount.set_create_by(c.user.email());
    c.billingAccount.set_monthly_spend("0.00");

    c.regions = {region("us-east", "US East"), region("eu-central", "EU Central"),
                 region("ap-southeast", "Asia Pacific Southeast")};

    // The emails are the link to the data centers below, where each of the five owns one. Changing
    // an email here alone would drop that owner from the permission lists.
    c.suppliers = {
        user("0b7e4d2c-8f61-4a3e-b5d9-1c2e3f4a5b61", "ops@northwind-compute.example", "Nora", "West"),
        user("1c8f5e3d-9a72-4b4f-86ea-2d3f4a5b6c72", "ops@harborline.example", "Hal", "Berg"),
        user("2d9a6f4e-ab83-4c5a-97fb-3e4a5b6c7d83", "ops@alpenglow.example", "Alma", "Glen"),
        user("3eab7a5f-bc94-4d6b-a80c-4f5b6c7d8e94", "ops@rheinfeld.example", "Rolf", "Feld"),
        user("4fbc8b6a-cda5-4e7c-b91d-5a6c7d8e9fa5", "ops@tamarind.example", "Tara", "Mind"),
    };
    // The second argument must be one of the region ids above, and the fourth a supplier's email.
    c.dataCenters = {
        dataCenter("us-east-1", "us-east", "Northwind Compute", "ops@northwind-compute.example", false, 39.04,
                   -77.49),
        dataCenter("us-east-2", "us-east", "Harborline Data", "ops@harborline.example", true, 42.36, -71.06),
        dataCenter("eu-central-1", "eu-central", "Alpenglow Hosting", "ops@alpenglow.example", true, 47.37, 8.54),
        dataCenter("eu-central-2", "eu-central", "Rheinfeld Rechenzentrum", "ops@rheinfeld.example", false,
                   50.11, 8.68),
        dataCenter("ap-southeast-1", "ap-southeast", "Tamarind Cloud Works", "ops@tamarind.example", true, 1.35,
                   103.82),
    };

    // A machine type may appear in several data centers at different prices, as std-a1 does in
    // us-east-1 and eu-central-1. The order matters: the line after the list picks entry 3, mem-m1
    // in us-east-2, by index and takes its second host, use2-m1-h02, offline. An entry inserted
    // before it would shift that to another host.
    c.hostConfigs = {
        cpuConfig("us-east-1", "std-a1", "Arcadia 7543", "0.0145", "0.0021", "0.000110",
                  hosts("use1-a1", 8, 96, 384)),
        gpuConfig("us-east-1", "gpu-q40", "Meridian 6338", "Quasar Q40", "pcie", "0.0160", "0.0024", "0.6900",
                  "0.000110", hosts("use1-q40", 2, 64, 512, 4)),
        cpuConfig("us-east-2", "std-a2", "Arcadia 9354", "0.0132", "0.0019", "0.000095",
                  hosts("use2-a2", 8, 128, 512)),
        cpuConfig("us-east-2", "mem-m1", "Meridian 8468", "0.0171", "0.0016", "0.000095",
                  hosts("use2-m1", 2, 96, 1536)),
        cpuConfig("eu-central-1", "std-a1", "Arcadia 7543", "0.0151", "0.0022", "0.000105",
                  hosts("euc1-a1", 4, 96, 384)),
        gpuConfig("eu-central-1", "gpu-q100", "Meridian 8468", "Quasar Q100", "sxm", "0.0185", "0.0026",
                  "2.1500", "0.000105", hosts("euc1-q100", 1, 128, 1024, 8)),
        cpuConfig("eu-central-2", "std-m2", "Meridian 6338", "0.0139", "0.0020", "0.000100",
                  hosts("euc2-m2", 2, 64, 256)),
        cpuConfig("ap-southeast-1", "std-a2", "Arcadia 9354", "0.0158", "0.0023", "0.000120",
                  hosts("apse1-a2", 4, 128, 512)),
        gpuConfig("ap-southeast-1", "gpu-p16", "Meridian 6338", "Pulsar P16", "pcie", "0.0166", "0.0024",
                  "0.3100", "0.000120", hosts("apse1-p16", 1, 48, 256, 4)),
    };
    // A host in maintenance: listed, but offers nothing.
    c.hostConfigs[3].hosts[1].online = false;

    // The id, such as "linux-server-24", is the lookup key; the name carries the full release,
    // "linux-server-24.04".
    c.publicImages = {
        image("linux-server-24", "linux-server-24.04", "Linux Server 24.04 LTS",
              "general purpose server image with long-term support", 10),
        image("linux-server-22", "linux-server-22.04", "Linux Server 22.04 LTS",
              "the previous long-term support release", 10),
        image("linux-minimal-24", "linux-minimal-24.04", "Linux Minimal 24.04",
              "a small base system for containers and appliances", 4),
        image("linux-gpu-24", "linux-gpu-24.04", "Linux Server 24.04 with GPU drivers",
              "server image with GPU drivers and compute toolkits installed", 30),
    };
    return c;
}

// Returns the first match, so of two equal keys the later one is never found. The pointer refers
// into the vector itself and stays valid because the catalog is not changed once built.
template <class T, class Pred>
const T* findIn(const std::vector<T>& items, Pred pred) {
    for (const auto& item : items) {
        if (pred(item)) return &item;
    }
    return nullptr;
}

}  // namespace

// A local static is built on the first call, and the language makes that happen once even when
// threads race. Later calls return the same object, so pointers and references into it can be kept
// while the program runs.
const Catalog& catalog() {
    static const Catalog c = build();
    return c;
}

const cv1::Region* Catalog::findRegion(const std::string& id) const {
    return findIn(regions, [&](const auto& r) { return r.id() == id; });
}

const MarketDataCenter* Catalog::findDataCenter(const std::string& id) const {
    return findIn(dataCenters, [&](const auto& d) { return d.id == id; });
}

// Both keys are needed, because a machine type alone can match several data centers.
const HostConfig* Catalog::findHostConfig(const std::string& dataCenterId, const std::string& machineType) const {
    return findIn(hostConfigs,
                  [&](const auto& h) { return h.dataCenterId == dataCenterId && h.machineType == machineType; });
}

// Takes the joined id, such as "us-east-1-gpu-q40", and compares it whole without splitting it.
const HostConfig* Catalog::findHostConfigById(const std::string& id) const {
    return findIn(hostConfigs, [&](const auto& h) { return h.id == id; });
}

const cv1::ListPublicVMImagesResponse::Image* Catalog::findImage(const std::string& id) const {
    return findIn(publicImages, [&](const auto& i) { return i.id() == id; });
}

// Searches suppliers only; the demo user is kept apart, so callers have to test that one
// themselves.
const zarn::emulator::v1::User* Catalog::findSupplierByEmail(const std::string& email) const {
    return findIn(suppliers, [&](const auto& u) { return u.email() == email; });
}

}  // namespace zarn::emu
