// What the market offers: public images, machine types with prices, the data
// centers open to machines, and regions.
#include <algorithm>

#include "market.h"
#include "status.h"
#include "vm_service.h"

namespace zarn::emu {

namespace {

using DcView = cv1::ListVMDataCentersResponse::DataCenter;

// Storage class and router size are separate entries in the answer, so each call adds one row and
// a center's rows build up from repeated calls.
void addDiskPrice(DcView* view, DcView::StorageClass storageClass, const std::string& disk,
                  const std::string& snapshot) {
    auto* price = view->add_disk_pool_pricing();
    price->set_storage_class(storageClass);
    price->mutable_disk_gib_price_hr()->set_value(disk);
    price->mutable_snapshot_gib_price_hr()->set_value(snapshot);
}

void addNetworkPrice(DcView* view, DcView::VRouterSize size, const std::string& priceHr) {
    auto* price = view->add_network_pricing();
    price->set_size(size);
    price->mutable_price_hr()->set_value(priceHr);
}

// An unknown region id fails the whole request before anything is written to out, so the caller
// gets no partial list. An empty region list means no region filter.
Status listDataCenters(const cv1::ListVMDataCentersRequest& r, cv1::ListVMDataCentersResponse* out) {
    for (const auto& region : r.region_id()) {
        if (!catalog().findRegion(region)) return notFound("region " + region + " not found");
    }
    for (const auto& dc : catalog().dataCenters) {
        if (r.region_id_size() > 0 &&
            std::find(r.region_id().begin(), r.region_id().end(), dc.regionId) == r.region_id().end()) {
            continue;
        }
        // The flag only narrows: true leaves out centers without renewable energy, while false
        // lists both kinds.
        if (r.renewable_energy() && !dc.renewableEnergy) continue;
        DcView* view = out->add_data_centers();
        view->set_id(dc.id);
        view->set_region_id(dc.regionId);
        view->set_supplier_name(dc.supplierName);
        view->set_renewable_energy(dc.renewableEnergy);
        // Prices are passed on as the catalog's text, not as numbers, so no digits are lost. A
        // listed center gets two disk rows and three router rows, in this order.
        addDiskPrice(view, DcView::STORAGE_CLASS_LOCAL, dc.localDiskGibPriceHr, dc.localSnapshotGibPriceHr);
        addDiskPrice(view, DcView::STORAGE_CLASS_NETWORK, dc.networkDiskGibPriceHr, dc.networkSnapshotGibPriceHr);
        addNetworkPrice(view, DcView::VROUTER_INSTANCE_SMALL, dc.smallRouterPriceHr);
        addNetworkPrice(view, DcView::VROUTER_INSTANCE_MEDIUM, dc.mediumRouterPriceHr);
        addNetworkPrice(view, DcView::VROUTER_INSTANCE_LARGE, dc.largeRouterPriceHr);
    }
    return Status::OK;
}

}  // namespace

Status VmService::ListPublicVMImages(ServerContext* ctx, const cv1::ListPublicVMImagesRequest* r,
                                     cv1::ListPublicVMImagesResponse* out) {
    return rt_.read(ctx, *r, kVmService, "ListPublicVMImages", [&](Call&) {
        // The answer gets its own copies, so changing it later does not reach the catalog.
        for (const auto& image : catalog().publicImages) *out->add_images() = image;
        return Status::OK;
    });
}

Status VmService::ListVMMachineTypes(ServerContext* ctx, const cv1::ListVMMachineTypesRequest* r,
                                     cv1::ListVMMachineTypesResponse* out) {
    return rt_.read(ctx, *r, kVmService, "ListVMMachineTypes", [&](Call& call) {
        // Usage is counted from the store at the time of the call, so the search works with the
        // machines placed so far. createVm places new machines with the same count.
        return searchMachineTypes(catalog(), hostUsage(call.store.data()), *r, out);
    });
}

Status VmService::ListVMDataCenters(ServerContext* ctx, const cv1::ListVMDataCentersRequest* r,
                                    cv1::ListVMDataCentersResponse* out) {
    return rt_.read(ctx, *r, kVmService, "ListVMDataCenters", [&](Call&) { return listDataCenters(*r, out); });
}

Status RegionService::ListRegions(ServerContext* ctx, const cv1::ListRegionsRequest* r, cv1::ListRegionsResponse* out) {
    return rt_.read(ctx, *r, "RegionService", "ListRegions", [&](Call&) {
        // Regions come in catalog order and unfiltered, even one that has no data center.
        for (const auto& region : catalog().regions) *out->add_regions() = region;
        return Status::OK;
    });
}

}  // namespace zarn::emu
