/*
 * Answers the network calls from records held in the store. Each public method passes a lambda to
 * rt_.write or rt_.read, and the lambda receives a Call carrying the store and the time of the
 * call. The helpers run their checks through EMU_TRY, so the first failed check becomes the
 * answer. A record keeps a phase, not a finished state: createNetwork and switchNetwork enter a
 * phase, and phaseNow derives the state from it and the call's time whenever one is needed.
 */
#include "network_service.h"

#include "addresses.h"
#include "catalog.h"
#include "paging.h"
#include "service_support.h"
#include "status.h"

namespace zarn::emu {

namespace {

using grpc::Status;

// One phase is worded differently in each of the message's five state fields. The tables in
// wordsFor fill these members by position, so their order must match.
struct NetworkWords {
    const char* one;
    const char* init;
    const char* lcm;
    const char* active;
    const char* shortWord;
};

// A state matching none of the four comparisons, "creating" included, gets the creating words. The
// tables are static, so the returned reference stays valid.
const NetworkWords& wordsFor(const std::string& state) {
    static const NetworkWords creating{"pending", "creating", "init", "creating", "pending"};
    static const NetworkWords running{"active", "ready", "running", "running", "running"};
    static const NetworkWords starting{"active", "ready", "starting", "starting", "booting"};
    static const NetworkWords stopping{"active", "ready", "stopping", "stopping", "stopping"};
    static const NetworkWords stopped{"stopped", "ready", "idle", "stopped", "off"};
    if (state == "running") return running;
    if (state == "starting") return starting;
    if (state == "stopping") return stopping;
    if (state == "stopped") return stopped;
    return creating;
}

// Works on a copy, so the state words go into the answer and not into the record. A running
// network, for instance, reads "active", "ready", "running", "running", "running".
cv1::Network networkView(const ev1::NetworkRecord& record, int64_t now) {
    cv1::Network network = record.network();
    const NetworkWords& w = wordsFor(phaseNow(record.phase(), now));
    network.set_one_state(w.one);
    network.set_init_state(w.init);
    network.set_one_lcm_state(w.lcm);
    network.set_active_state(w.active);
    network.set_short_state(w.shortWord);
    return network;
}

// Requests may name the network in `id` or in `network_id`.
Status networkName(const std::string& id, const std::string& networkId, std::string* out) {
    // Giving both fields is accepted when they agree, so only two different non-empty names are
    // refused.
    if (!id.empty() && !networkId.empty() && id != networkId) {
        return invalidArgument("id and network_id name different networks");
    }
    *out = id.empty() ? networkId : id;
    // The name is still empty here if neither field was given, and the complaint then names id.
    return requireText(*out, "id");
}

// Checks the project before the network, so an unknown project is reported as such. On success
// *out points at the store's own record, and a change made through it, as in switchNetwork,
// changes the stored network.
Status needNetwork(Call& call, const std::string& projectId, const std::string& name, ev1::NetworkRecord** out) {
    EMU_TRY(needProject(call, projectId, nullptr));
    EMU_TRY(requireText(name, "id"));
    *out = call.store.findNetwork(projectId, name);
    if (!*out) return notFound("network " + name + " not found");
    return Status::OK;
}

// Writes *out only after every check has passed. The order goes from the text itself to its size,
// its place in the private ranges and last its neighbours in the store.
Status checkPrefix(Call& call, const cv1::CreateNetworkRequest& r, Cidr4* out) {
    EMU_TRY(requireText(r.cidr_prefix(), "cidr_prefix"));
    bool hostBits = false;
    auto cidr = parseCidr4(r.cidr_prefix(), &hostBits);
    if (!cidr) return invalidArgument("cidr_prefix \"" + r.cidr_prefix() + "\" is not an ipv4 range such as 10.0.0.0/24");
    if (hostBits) {
        return invalidArgument("cidr_prefix " + r.cidr_prefix() + " has host bits set; the range is " + cidr->text());
    }
    // A /16 spans 65,536 addresses and a /28 spans 16.
    if (cidr->prefix < 16 || cidr->prefix > 28) return invalidArgument("cidr_prefix must be between /16 and /28");
    if (!isPrivateIpv4Range(*cidr)) {
        return invalidArgument("cidr_prefix must lie in 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16");
    }
    // Ranges compete only within one project and one data center; the same prefix may be used
    // again in another of either.
    for (const auto& other : call.store.data().networks()) {
        if (other.project_id() != r.project_id() || other.network().data_center_id() != r.data_center_id()) continue;
        auto range = parseCidr4(other.network().ip_range());
        // A stored range that does not parse is passed over and cannot block the new one.
        if (range && range->overlaps(*cidr)) {
            return failedPrecondition("cidr_prefix overlaps network " + other.network().id() + " (" +
                                      other.network().ip_range() + ")");
        }
    }
    *out = *cidr;
    return Status::OK;
}

// Any size other than large or medium gets the small price, so createNetwork settles the size
// before asking. The reference points into dc and lives no longer than it.
const std::string& routerPrice(const MarketDataCenter& dc, cv1::VRouterSize size) {
    if (size == cv1::VROUTER_INSTANCE_LARGE) return dc.largeRouterPriceHr;
    if (size == cv1::VROUTER_INSTANCE_MEDIUM) return dc.mediumRouterPriceHr;
    return dc.smallRouterPriceHr;
}

// The name, data center, prefix and size are all checked before a record is added, so a refusal on
// any of them leaves no half-filled network in the store.
Status createNetwork(Call& call, const cv1::CreateNetworkRequest& r) {
    EMU_TRY(needProject(call, r.project_id(), nullptr));
    std::string name;
    EMU_TRY(networkName(r.id(), r.network_id(), &name));
    EMU_TRY(checkResourceId(name, "id"));
    const MarketDataCenter* dc = nullptr;
    EMU_TRY(needMarketDataCenter(call, r.data_center_id(), "data_center_id", &dc));
    if (call.store.findNetwork(r.project_id(), name)) return alreadyExists("network " + name + " already exists");
    Cidr4 cidr;
    EMU_TRY(checkPrefix(call, r, &cidr));
    // An unknown size counts as small, and the record keeps the size chosen here.
    auto size = r.vrouter_size() == cv1::VROUTER_INSTANCE_UNKNOWN ? cv1::VROUTER_INSTANCE_SMALL : r.vrouter_size();
    // A proto3 enum field can carry numbers that the enum does not define, hence the range check.
    if (size > cv1::VROUTER_INSTANCE_LARGE || size < 0) return invalidArgument("vrouter_size is not a known size");

    ev1::NetworkRecord* record = call.store.add<ev1::NetworkRecord>();
    record->set_project_id(r.project_id());
    // The network starts as "creating" and becomes "running" once the transition delay has passed.
    enterPhase(record->mutable_phase(), "creating", "running", call.now, call.transitionDelayMs);
    cv1::Network& network = *record->mutable_network();
    network.set_id(name);
    network.set_data_center_id(dc->id);
    network.set_ip_range(cidr.text());
    network.set_gateway(ipv4Text(cidr.first() + 1));
    network.set_internal_ip_address(network.gateway());
    network.set_size(size);
    // The price is copied into the record, so reads take it from there and do not consult the data
    // center again.
    network.mutable_price_hr()->set_value(routerPrice(*dc, size));
    EMU_TRY(allocatePublicAddress(call, network.mutable_external_ip_address()));
    return Status::OK;
}

// The phase is not looked at, so a network can be deleted in any state as long as no machine uses
// it.
Status deleteNetwork(Call& call, const cv1::DeleteNetworkRequest& r) {
    std::string name;
    EMU_TRY(needProject(call, r.project_id(), nullptr));
    EMU_TRY(networkName(r.id(), r.network_id(), &name));
    ev1::NetworkRecord* record = nullptr;
    EMU_TRY(needNetwork(call, r.project_id(), name, &record));
    // Network names are unique only within a project, so machines of other projects are skipped
    // even if a nic names the same network.
    for (const auto& vm : call.store.data().vms()) {
        if (vm.project_id() != r.project_id()) continue;
        for (const auto& nic : vm.vm().nics()) {
            if (nic.network_id() == name) {
                return failedPrecondition("network " + name + " is in use by vm " + vm.vm().id());
            }
        }
    }
    // Both project and name must match, or a namesake in another project would go too.
    call.store.removeWhere<ev1::NetworkRecord>([&](const ev1::NetworkRecord& n) {
        return n.project_id() == r.project_id() && n.network().id() == name;
    });
    return Status::OK;
}

// Start is allowed only from "stopped" and stop only from "running"; a network still in transition
// is refused with its current state in the message.
Status switchNetwork(Call& call, const std::string& projectId, const std::string& id, const std::string& networkId,
                     bool start) {
    std::string name;
    EMU_TRY(needProject(call, projectId, nullptr));
    EMU_TRY(networkName(id, networkId, &name));
    ev1::NetworkRecord* record = nullptr;
    EMU_TRY(needNetwork(call, projectId, name, &record));
    // Taken at the call's time, so a finished transition counts. With a delay of 3000 ms, a start
    // 2000 ms after a stop still sees "stopping" and is refused; after 3500 ms it sees "stopped"
    // and goes ahead.
    const std::string state = phaseNow(record->phase(), call.now);
    if (start) {
        if (state == "running") return failedPrecondition("network " + name + " is already running");
        if (state != "stopped") return failedPrecondition("network " + name + " is " + state);
        enterPhase(record->mutable_phase(), "starting", "running", call.now, call.transitionDelayMs);
    } else {
        if (state == "stopped") return failedPrecondition("network " + name + " is already stopped");
        if (state != "running") return failedPrecondition("network " + name + " is " + state);
        enterPhase(record->mutable_phase(), "stopping", "stopped", call.now, call.transitionDelayMs);
    }
    return Status::OK;
}

}  // namespace

// The response stays empty; a client reads the new network's addresses and price through
// GetNetwork or ListNetworks.
grpc::Status NetworkService::CreateNetwork(grpc::ServerContext* ctx, const cv1::CreateNetworkRequest* r,
                                           cv1::CreateNetworkResponse*) {
    return rt_.write(ctx, *r, kNetworkService, "CreateNetwork", [&](Call& call) { return createNetwork(call, *r); });
}

grpc::Status NetworkService::GetNetwork(grpc::ServerContext* ctx, const cv1::GetNetworkRequest* r,
                                        cv1::GetNetworkResponse* out) {
    return rt_.read(ctx, *r, kNetworkService, "GetNetwork", [&](Call& call) {
        ev1::NetworkRecord* record = nullptr;
        // The name comes from id alone here, with no network_id to reconcile.
        EMU_TRY(needNetwork(call, r->project_id(), r->id(), &record));
        *out->mutable_network() = networkView(*record, call.now);
        return Status::OK;
    });
}

grpc::Status NetworkService::ListNetworks(grpc::ServerContext* ctx, const cv1::ListNetworksRequest* r,
                                          cv1::ListNetworksResponse* out) {
    return rt_.read(ctx, *r, kNetworkService, "ListNetworks", [&](Call& call) {
        EMU_TRY(needProject(call, r->project_id(), nullptr));
        // Pointers are gathered first because the window depends on the project's total, and only
        // the networks inside it are then copied into views.
        std::vector<const ev1::NetworkRecord*> networks;
        for (const auto& n : call.store.data().networks()) {
            if (n.project_id() == r->project_id()) networks.push_back(&n);
        }
        PageWindow window;
        EMU_TRY(pageWindow(r->page_number(), r->page_size(), networks.size(), &window));
        // The window is half-open: begin 10 and end 20 give the entries 10 to 19.
        for (size_t i = window.begin; i < window.end; ++i) *out->add_networks() = networkView(*networks[i], call.now);
        setPageFields(out, networks.size(), window);
        return Status::OK;
    });
}

grpc::Status NetworkService::DeleteNetwork(grpc::ServerContext* ctx, const cv1::DeleteNetworkRequest* r,
                                           cv1::DeleteNetworkResponse*) {
    return rt_.write(ctx, *r, kNetworkService, "DeleteNetwork", [&](Call& call) { return deleteNetwork(call, *r); });
}

grpc::Status NetworkService::StartNetwork(grpc::ServerContext* ctx, const cv1::StartNetworkRequest* r,
                                          cv1::StartNetworkResponse*) {
    return rt_.write(ctx, *r, kNetworkService, "StartNetwork", [&](Call& call) {
        return switchNetwork(call, r->project_id(), r->id(), r->network_id(), true);
    });
}

grpc::Status NetworkService::StopNetwork(grpc::ServerContext* ctx, const cv1::StopNetworkRequest* r,
                                         cv1::StopNetworkResponse*) {
    return rt_.write(ctx, *r, kNetworkService, "StopNetwork", [&](Call& call) {
        return switchNetwork(call, r->project_id(), r->id(), r->network_id(), false);
    });
}

}  // namespace zarn::emu
