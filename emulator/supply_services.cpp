/*
 * Answers the gRPC calls about billing accounts and data centers by joining the fixed catalog with
 * the records that users add to the store. Each service method hands a lambda to the runtime's
 * read or write wrapper, and the helpers in the unnamed namespace do the work on the Call they are
 * given. Creating a data center is the one write here. Data centers come from both sources, while
 * hosts and clusters are built from the catalog, with their usage counted from the store. Requests
 * are checked first, and the first failed check ends the call.
 */
#include "supply_services.h"

#include "catalog.h"
#include "ids.h"
#include "market.h"
#include "paging.h"
#include "service_support.h"
#include "status.h"

namespace zarn::emu {

namespace {

using grpc::Status;

constexpr const char* kDataCenterService = "DataCenterService";

// Turns a catalog entry into the same message type that is stored for data centers created by
// users, so that get and list can return both kinds alike. The owner's email goes into create_by,
// the field that createDataCenter fills with the caller's email.
cv1::DataCenter marketView(const MarketDataCenter& dc) {
    cv1::DataCenter view;
    view.set_id(dc.id);
    view.set_region_id(dc.regionId);
    view.set_billing_account_id(dc.billingAccountId);
    view.set_supplier_name(dc.supplierName);
    view.set_renewable_energy(dc.renewableEnergy);
    view.mutable_lng_lat()->set_lat(dc.lat);
    view.mutable_lng_lat()->set_lng(dc.lng);
    view.set_create_by(dc.ownerEmail);
    view.set_one_frontend_id(dc.frontendId);
    return view;
}

// Every data center in a fixed order: the market's, then those users created.
// Nothing is ever removed, so a position stays valid as a page token.
std::vector<cv1::DataCenter> allDataCenters(Call& call) {
    std::vector<cv1::DataCenter> out;
    // Catalog entries must stay in front. With 3 of them, the first created data center is at
    // position 3, and further ones come after it without moving those already listed.
    for (const auto& dc : catalog().dataCenters) out.push_back(marketView(dc));
    for (const auto& dc : call.store.data().data_centers()) out.push_back(dc.data_center());
    return out;
}

// Checks the whole request before it adds a record. Missing or malformed fields give invalid
// argument, unknown regions and accounts give not found, and a taken id gives already exists.
Status createDataCenter(Call& call, const cv1::CreateDataCenterRequest& r, cv1::DataCenter* out) {
    if (!r.has_data_center()) return invalidArgument("data_center is required");
    const cv1::DataCenter& wanted = r.data_center();
    EMU_TRY(checkResourceId(wanted.id(), "data_center.id"));
    // The id has to be new among the catalog entries too: getDataCenter looks there first, so a
    // created record with the same id could never be fetched.
    if (dataCenterExists(call, wanted.id())) return alreadyExists("data center " + wanted.id() + " already exists");
    EMU_TRY(requireText(wanted.region_id(), "data_center.region_id"));
    if (!catalog().findRegion(wanted.region_id())) return notFound("region " + wanted.region_id() + " not found");
    EMU_TRY(requireText(wanted.billing_account_id(), "data_center.billing_account_id"));
    // The catalog holds a single billing account, so comparing with its id is the whole lookup. An
    // account that is known but may not supply gets a different status below.
    if (wanted.billing_account_id() != catalog().billingAccount.id()) {
        return notFound("billing account " + wanted.billing_account_id() + " not found");
    }
    if (!catalog().billingAccount.supply_enabled()) {
        return failedPrecondition("billing account " + wanted.billing_account_id() + " may not supply capacity");
    }
    EMU_TRY(requireText(wanted.one_frontend_id(), "data_center.one_frontend_id"));
    // The position is optional. When it is given, the bounds themselves are allowed: latitude 90
    // passes and 90.5 is refused.
    if (wanted.has_lng_lat() && (wanted.lng_lat().lat() < -90 || wanted.lng_lat().lat() > 90 ||
                                 wanted.lng_lat().lng() < -180 || wanted.lng_lat().lng() > 180)) {
        return invalidArgument("data_center.lng_lat is not a place on earth");
    }
    // Added only after the last check, because nothing below would take the record out again.
    ev1::DataCenterRecord* record = call.store.add<ev1::DataCenterRecord>();
    record->set_seq(call.store.nextSeq());
    // This is a reference into the stored record, so the changes below are stored, and the copy
    // for the caller has to be made after them.
    cv1::DataCenter& dc = *record->mutable_data_center();
    dc = wanted;
    // A supplier name sent by the caller is kept; only an empty one falls back to the account's
    // display name. The creator, in contrast, is overwritten whatever the request said.
    if (dc.supplier_name().empty()) dc.set_supplier_name(catalog().billingAccount.display_name());
    dc.set_create_by(call.user.email());
    *out = dc;
    return Status::OK;
}

// Looks in the catalog first and then among the created records; an id missing from both is not
// found.
Status getDataCenter(Call& call, const std::string& id, cv1::DataCenter* out) {
    EMU_TRY(requireText(id, "id"));
    if (const auto* dc = catalog().findDataCenter(id)) {
        *out = marketView(*dc);
        return Status::OK;
    }
    if (const auto* dc = call.store.findCreatedDataCenter(id)) {
        *out = dc->data_center();
        return Status::OK;
    }
    return notFound("data center " + id + " not found");
}

// Pages through the combined list, with a token that holds the position of the next entry. With 5
// entries and a page size of 2, the pages hold positions 0-1, 2-3 and 4, and the tokens given out
// are 2, 4 and none.
Status listDataCenters(Call& call, const cv1::ListDataCentersRequest& r, cv1::ListDataCentersResponse* out) {
    int32_t size = 0;
    EMU_TRY(tokenPageSize(r.page_size(), &size));
    uint64_t start = 0;
    if (!r.page_token().empty()) {
        auto position = decodePageToken("data-centers", r.page_token());
        if (!position) return invalidArgument("invalid page_token");
        start = *position;
    }
    std::vector<cv1::DataCenter> all = allDataCenters(call);
    // A start beyond the list gives an empty page, not an error: with 5 entries, start 10 and size
    // 2, end is 5 and the loop doesn't run.
    uint64_t end = std::min<uint64_t>(all.size(), start + static_cast<uint64_t>(size));
    for (uint64_t i = start; i < end; ++i) *out->add_data_centers() = all[i];
    // Set only while entries remain, so an empty token tells the client that this was the last
    // page.
    if (end < all.size()) out->set_page_token(encodePageToken("data-centers", end));
    // This is the size used for the page, not the number of entries returned, which may be smaller
    // on the last page.
    out->set_page_size(size);
    return Status::OK;
}

// The data center of a host or cluster listing; a user's own new data
// center exists but has no hosts yet.
Status needDataCenter(Call& call, const std::string& id) {
    EMU_TRY(requireText(id, "data_center_id"));
    if (!dataCenterExists(call, id)) return notFound("data center " + id + " not found");
    return Status::OK;
}

// Sums over hosts. listHosts uses one for each host and listClusters one for each host
// configuration, so both listings count free and used capacity by the same rule.
struct Totals {
    int vmCount = 0, vcpuFree = 0, vcpuUsed = 0, memoryFree = 0, memoryUsed = 0, gpuFree = 0, gpuUsed = 0;
    int hosts = 0, problems = 0;

    void add(const HostSpec& host, const HostUsage& used) {
        ++hosts;
        if (!host.online) ++problems;
        vmCount += used.vms;
        vcpuUsed += used.vcpus;
        memoryUsed += used.memoryGib;
        gpuUsed += used.gpus;
        // An offline host still counts as used but offers nothing free. Take two hosts of 64
        // vCPUs, one online with 16 used and one offline with 8 used: used is 24, free is 48, and
        // together they make 72, not 128.
        if (host.online) {
            vcpuFree += host.vcpus - used.vcpus;
            memoryFree += host.memoryGib - used.memoryGib;
            gpuFree += host.gpus - used.gpus;
        }
    }
};

// A template because the host and cluster messages are different types with the same setters. The
// host and problem counts are left out here, and listClusters sets them itself.
template <class Out>
void setTotals(Out* out, const Totals& t) {
    out->set_vm_count(t.vmCount);
    out->set_vcpu_free(t.vcpuFree);
    out->set_vcpu_used(t.vcpuUsed);
    out->set_memory_gib_free(t.memoryFree);
    out->set_memory_gib_used(t.memoryUsed);
    out->set_gpu_free(t.gpuFree);
    out->set_gpu_used(t.gpuUsed);
}

// The check up front makes an unknown data center an error, so an empty list means that it exists
// and has no hosts.
Status listHosts(Call& call, const cv1::ListHostsRequest& r, cv1::ListHostsResponse* out) {
    EMU_TRY(needDataCenter(call, r.data_center_id()));
    // Counted once for the whole store before the loops, then looked up by host name.
    UsageByHost usage = hostUsage(call.store.data());
    for (const auto& config : catalog().hostConfigs) {
        if (config.dataCenterId != r.data_center_id()) continue;
        for (const auto& host : config.hosts) {
            auto* h = out->add_hosts();
            h->set_machine_type(config.machineType);
            h->set_cpu_model(config.cpuModel);
            h->set_vcpu_per_cpu_thread(config.vcpuPerCpuThread);
            h->set_gpu_model(config.gpuModel);
            *h->mutable_create_time() = timestampFromMs(catalog().createdMs);
            *h->mutable_update_time() = timestampFromMs(catalog().createdMs);
            // Starts from zero for each host, so that the figures of one host don't run into the
            // next.
            Totals t;
            t.add(host, usage[host.name]);
            setTotals(h, t);
            h->set_online(host.online);
            h->set_name(host.name);
        }
    }
    return Status::OK;
}

// Gives one cluster for each host configuration of the data center. A configuration without hosts
// is still listed, with all its counts at zero.
Status listClusters(Call& call, const cv1::ListClustersRequest& r, cv1::ListClustersResponse* out) {
    EMU_TRY(needDataCenter(call, r.data_center_id()));
    UsageByHost usage = hostUsage(call.store.data());
    for (const auto& config : catalog().hostConfigs) {
        if (config.dataCenterId != r.data_center_id()) continue;
        auto* c = out->add_clusters();
        c->set_machine_type(config.machineType);
        c->set_cpu_model(config.cpuModel);
        c->set_vcpu_per_cpu_thread(config.vcpuPerCpuThread);
        // Prices are wrapped in messages of their own. Calling the mutable accessor marks the
        // field as present, so a price of 0 still reaches the client as a set value.
        c->mutable_vcpu_price_hr()->set_value(config.vcpuPriceHr);
        c->mutable_memory_gib_price_hr()->set_value(config.memoryGibPriceHr);
        c->set_gpu_model(config.gpuModel);
        for (const auto& type : config.gpuPciTypes) c->add_gpu_model_pci_types(type);
        c->mutable_gpu_price_hr()->set_value(config.gpuPriceHr);
        c->set_min_vcpu_per_memory_gib(config.minVcpuPerMemoryGib);
        c->set_max_vcpu_per_memory_gib(config.maxVcpuPerMemoryGib);
        c->set_min_vcpu_per_gpu(config.minVcpuPerGpu);
        c->set_max_vcpu_per_gpu(config.maxVcpuPerGpu);
        *c->mutable_create_time() = timestampFromMs(catalog().createdMs);
        *c->mutable_update_time() = timestampFromMs(catalog().createdMs);
        Totals t;
        for (const auto& host : config.hosts) t.add(host, usage[host.name]);
        c->set_host_count(t.hosts);
        c->set_host_problem_count(t.problems);
        setTotals(c, t);
    }
    return Status::OK;
}

}  // namespace

grpc::Status BillingAccountService::ListBillingAccounts(grpc::ServerContext* ctx,
                                                        const cv1::ListBillingAccountsRequest* r,
                                                        cv1::ListBillingAccountsResponse* out) {
    // The Call isn't named because the answer depends on neither the store nor the user.
    return rt_.read(ctx, *r, "BillingAccountService", "ListBillingAccounts", [&](Call&) {
        int32_t size = 0;
        EMU_TRY(tokenPageSize(r->page_size(), &size));
        // The demo user has one account, so there is one page; a token can only be malformed.
        if (!r->page_token().empty() && !decodePageToken("billing-accounts", r->page_token())) {
            return invalidArgument("invalid page_token");
        }
        // The account goes on the first page only. A well-formed token asks for what comes after
        // it, so the reply is an empty list with status OK.
        if (r->page_token().empty()) *out->add_billing_accounts() = catalog().billingAccount;
        out->set_page_size(size);
        return Status::OK;
    });
}

grpc::Status DataCenterService::CreateDataCenter(grpc::ServerContext* ctx, const cv1::CreateDataCenterRequest* r,
                                                 cv1::DataCenter* out) {
    // Goes through write because it adds a record; the other methods of this service change
    // nothing and go through read.
    return rt_.write(ctx, *r, kDataCenterService, "CreateDataCenter",
                     [&](Call& call) { return createDataCenter(call, *r, out); });
}

grpc::Status DataCenterService::GetDataCenter(grpc::ServerContext* ctx, const cv1::GetDataCenterRequest* r,
                                              cv1::DataCenter* out) {
    return rt_.read(ctx, *r, kDataCenterService, "GetDataCenter",
                    [&](Call& call) { return getDataCenter(call, r->id(), out); });
}

grpc::Status DataCenterService::ListClusters(grpc::ServerContext* ctx, const cv1::ListClustersRequest* r,
                                             cv1::ListClustersResponse* out) {
    return rt_.read(ctx, *r, kDataCenterService, "ListClusters", [&](Call& call) { return listClusters(call, *r, out); });
}

grpc::Status DataCenterService::ListDataCenters(grpc::ServerContext* ctx, const cv1::ListDataCentersRequest* r,
                                                cv1::ListDataCentersResponse* out) {
    return rt_.read(ctx, *r, kDataCenterService, "ListDataCenters",
                    [&](Call& call) { return listDataCenters(call, *r, out); });
}

grpc::Status DataCenterService::ListHosts(grpc::ServerContext* ctx, const cv1::ListHostsRequest* r,
                                          cv1::ListHostsResponse* out) {
    return rt_.read(ctx, *r, kDataCenterService, "ListHosts", [&](Call& call) { return listHosts(call, *r, out); });
}

}  // namespace zarn::emu
