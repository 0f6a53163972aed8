/*
 * Turns common preconditions of a service call into a grpc::Status, so that a handler can pass
 * each check through EMU_TRY and leave on the first failure. An empty field fails before any
 * lookup. Lookups go to the fixed catalog, to the call's store, or to both, and hand their result
 * back through an out pointer. Address allocation derives what is in use from the stored records
 * on every call and keeps no list of its own.
 */
#include "service_support.h"

#include <set>

#include "addresses.h"
#include "ids.h"
#include "status.h"

namespace zarn::emu {

grpc::Status checkResourceId(const std::string& value, const std::string& field) {
    EMU_TRY(requireText(value, field));
    if (!isResourceId(value)) {
        return invalidArgument("invalid " + field + " \"" + value +
                               "\": must match ^[a-z]([a-z0-9-]{0,61}[a-z0-9])?$");
    }
    return grpc::Status::OK;
}

// `out` may be null when only existence matters. It is set on success alone, and points into the
// store's own state.
grpc::Status needProject(Call& call, const std::string& projectId, ev1::ProjectRecord** out) {
    EMU_TRY(requireText(projectId, "project_id"));
    ev1::ProjectRecord* project = call.store.findProject(projectId);
    if (!project) return notFound("project " + projectId + " not found");
    if (out) *out = project;
    return grpc::Status::OK;
}

bool dataCenterExists(Call& call, const std::string& id) {
    return catalog().findDataCenter(id) || call.store.findCreatedDataCenter(id);
}

grpc::Status needMarketDataCenter(Call& call, const std::string& dataCenterId, const std::string& field,
                                  const MarketDataCenter** out) {
    EMU_TRY(requireText(dataCenterId, field));
    const MarketDataCenter* dc = catalog().findDataCenter(dataCenterId);
    if (!dc) {
        // A data center that a user created exists but hosts nothing, so it gets a different
        // status from an unknown id.
        if (call.store.findCreatedDataCenter(dataCenterId)) {
            return failedPrecondition("data center " + dataCenterId + " has no capacity on the market yet");
        }
        return notFound("data center " + dataCenterId + " not found");
    }
    if (out) *out = dc;
    return grpc::Status::OK;
}

// Nothing is reserved here: an address counts as used only once a record holds it, so a second
// call before the first result is stored returns the same address.
grpc::Status allocatePublicAddress(const Call& call, std::string* out) {
    const ev1::State& state = call.store.data();
    std::set<uint32_t> used;
    auto note = [&](const std::string& text) {
        if (auto a = parseIpv4(text)) used.insert(*a);
    };
    for (const auto& vm : state.vms()) {
        note(vm.vm().external_ip_address());
        note(vm.vm().public_ip_address());
        for (const auto& nic : vm.vm().nics()) note(nic.external_ip_address());
    }
    for (const auto& network : state.networks()) note(network.network().external_ip_address());
    if (const auto& range = call.externalAddresses) {
        // A range of two or one holds no network and broadcast address to leave out.
        const bool whole = range->prefix >= 31;
        if (auto a = lowestFree(range->first() + (whole ? 0 : 1), range->last() - (whole ? 0 : 1), used)) {
            *out = ipv4Text(*a);
            return grpc::Status::OK;
        }
        return resourceExhausted("no public addresses left in " + range->text());
    }
    // Ranges reserved for documentation and benchmarks: they route nowhere.
    for (const char* pool : {"203.0.113.0/24", "198.51.100.0/24", "192.0.2.0/24", "198.18.0.0/15"}) {
        Cidr4 range = *parseCidr4(pool);
        if (auto a = lowestFree(range.first() + 1, range.last() - 1, used)) {
            *out = ipv4Text(*a);
            return grpc::Status::OK;
        }
    }
    return resourceExhausted("no public addresses left");
}

}  // namespace zarn::emu
