// Security groups: named rule sets of a project in one data center. Rules are
// replaced as a whole by an update; the service names every new rule.
#include <charconv>
#include <set>

#include "addresses.h"
#include "ids.h"
#include "network_service.h"
#include "paging.h"
#include "service_support.h"
#include "status.h"

namespace zarn::emu {

namespace {

using grpc::Status;
using Rule = cv1::SecurityGroup::Rule;

// The limit counts the rules of one create or update request: a list of exactly 100 passes
// prepareRules, 101 does not.
constexpr int kMaxRules = 100;

// The whole text must be one number, so the end pointer is compared as well as the error code:
// "80x" parses as 80 but stops early and is refused. A number too large for int fails through ec,
// and "-1" or "0" parses but falls outside 1 to 65535. Only a true result makes *out a usable
// port.
bool parsePort(std::string_view text, int* out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && *out >= 1 && *out <= 65535;
}

// Builds the path that error messages name, counting from zero: the second rule's ports give
// "rules[1].ports".
std::string ruleField(int index, const char* name) { return "rules[" + std::to_string(index) + "]." + name; }

// Checks one rule on its own and returns the first problem found; prepareRules adds what concerns
// the list, such as repeated ids. The unknown value is tested before validity because it is itself
// a declared enumeration value, and a caller who left the field out should read "is required".
Status checkRule(const Rule& rule, int index) {
    if (rule.protocol() == Rule::PROTOCOL_UNKNOWN) return invalidArgument(ruleField(index, "protocol") + " is required");
    if (!Rule::Protocol_IsValid(rule.protocol())) {
        return invalidArgument(ruleField(index, "protocol") + " is not a known protocol");
    }
    if (rule.rule_type() == Rule::RULE_TYPE_UNKNOWN) {
        return invalidArgument(ruleField(index, "rule_type") + " is required");
    }
    if (!Rule::RuleType_IsValid(rule.rule_type())) {
        return invalidArgument(ruleField(index, "rule_type") + " is not a known direction");
    }
    // Ports are optional even for tcp and udp. The emptiness test has to come first, because
    // isPortList refuses an empty string.
    const bool hasPorts = rule.protocol() == Rule::PROTOCOL_TCP || rule.protocol() == Rule::PROTOCOL_UDP;
    if (!rule.ports().empty()) {
        if (!hasPorts) return invalidArgument(ruleField(index, "ports") + " applies to tcp and udp rules only");
        if (!isPortList(rule.ports())) {
            return invalidArgument(ruleField(index, "ports") + " \"" + rule.ports() +
                                   "\" is not a port list such as 22, 8000:8080 or 80,443");
        }
    }
    // An empty range is accepted and stored as it came; only a range that is given must parse.
    if (!rule.ip_range_cidr().empty() && !isCidr(rule.ip_range_cidr())) {
        return invalidArgument(ruleField(index, "ip_range_cidr") + " \"" + rule.ip_range_cidr() +
                               "\" is not a range in cidr notation");
    }
    // Both ICMP protocols may carry a type. Its text is limited to 32 bytes but not interpreted,
    // so any shorter string is kept.
    const bool icmp = rule.protocol() == Rule::PROTOCOL_ICMP || rule.protocol() == Rule::PROTOCOL_ICMPv6;
    if (!rule.icmp_type().empty() && !icmp) {
        return invalidArgument(ruleField(index, "icmp_type") + " applies to icmp rules only");
    }
    if (rule.icmp_type().size() > 32) return invalidArgument(ruleField(index, "icmp_type") + " is too long");
    return Status::OK;
}

// Looks for the project before the group, so that a wrong project id is reported as such and not
// as a missing group. On success *out points at a group that is not null and that updateGroup
// edits in place; on failure the caller must not use it.
Status needGroup(Call& call, const std::string& projectId, const std::string& id, cv1::SecurityGroup** out) {
    EMU_TRY(needProject(call, projectId, nullptr));
    EMU_TRY(requireText(id, "id"));
    *out = call.store.findSecurityGroup(projectId, id);
    if (!*out) return notFound("security group " + id + " not found");
    return Status::OK;
}

Status createGroup(Call& call, const cv1::CreateSecurityGroupRequest& r, cv1::CreateSecurityGroupResponse* out) {
    if (!r.has_security_group()) return invalidArgument("security_group is required");
    // A copy, since the request is const and prepareRules writes generated rule ids into the list.
    // The same copy goes to the store and into the answer, so the caller learns the ids that were
    // stored.
    cv1::SecurityGroup group = r.security_group();
    EMU_TRY(needProject(call, group.project_id(), nullptr));
    EMU_TRY(checkResourceId(group.id(), "security_group.id"));
    const MarketDataCenter* dc = nullptr;
    EMU_TRY(needMarketDataCenter(call, group.data_center_id(), "security_group.data_center_id", &dc));
    // Ids are unique within a project, not across the emulator: two projects may each have a group
    // "web". deleteGroup relies on the same pair of project and id.
    if (call.store.findSecurityGroup(group.project_id(), group.id())) {
        return alreadyExists("security group " + group.id() + " already exists");
    }
    if (group.description().size() > 1024) return invalidArgument("description must be at most 1024 characters");
    EMU_TRY(prepareRules(group.mutable_rules()));
    *call.store.add<cv1::SecurityGroup>() = group;
    *out->mutable_security_group() = group;
    return Status::OK;
}

// Every check comes before the first assignment to the stored group, so a refused update has not
// touched it. An empty data center means "unchanged"; a different one is refused, because a group
// does not move.
Status updateGroup(Call& call, const cv1::UpdateSecurityGroupRequest& r, cv1::UpdateSecurityGroupResponse* out) {
    if (!r.has_security_group()) return invalidArgument("security_group is required");
    const cv1::SecurityGroup& update = r.security_group();
    cv1::SecurityGroup* group = nullptr;
    EMU_TRY(needGroup(call, update.project_id(), update.id(), &group));
    if (!update.data_center_id().empty() && update.data_center_id() != group->data_center_id()) {
        return invalidArgument("security group " + update.id() + " is in data center " + group->data_center_id() +
                               ", not " + update.data_center_id());
    }
    if (update.description().size() > 1024) return invalidArgument("description must be at most 1024 characters");
    // Prepared on a copy for the same reason as in createGroup. The result replaces the old list
    // and is not merged with it: a rule sent back with its id keeps that id, one without gets a
    // new id, and an update with no rules leaves the group empty.
    google::protobuf::RepeatedPtrField<Rule> rules = update.rules();
    EMU_TRY(prepareRules(&rules));
    // An update without a description keeps the one the group has.
    if (!update.description().empty()) group->set_description(update.description());
    *group->mutable_rules() = rules;
    *out->mutable_security_group() = *group;
    return Status::OK;
}

// Refuses while a VM of the same project still names the group, so that no VM is left with a
// dangling id. VMs of other projects are skipped, since an equal id there means another group.
Status deleteGroup(Call& call, const cv1::DeleteSecurityGroupRequest& r) {
    cv1::SecurityGroup* group = nullptr;
    EMU_TRY(needGroup(call, r.project_id(), r.id(), &group));
    for (const auto& vm : call.store.data().vms()) {
        if (vm.project_id() != r.project_id()) continue;
        // A VM can name groups in two places, on itself and on each of its network interfaces, and
        // either one blocks the delete. The error names the first such VM in store order.
        bool uses = std::find(vm.vm().security_group_ids().begin(), vm.vm().security_group_ids().end(), r.id()) !=
                    vm.vm().security_group_ids().end();
        for (const auto& nic : vm.vm().nics()) {
            uses |= std::find(nic.security_group_ids().begin(), nic.security_group_ids().end(), r.id()) !=
                    nic.security_group_ids().end();
        }
        if (uses) return failedPrecondition("security group " + r.id() + " is in use by vm " + vm.vm().id());
    }
    call.store.removeWhere<cv1::SecurityGroup>([&](const cv1::SecurityGroup& g) {
        return g.project_id() == r.project_id() && g.id() == r.id();
    });
    return Status::OK;
}

Status listGroups(Call& call, const cv1::ListSecurityGroupsRequest& r, cv1::ListSecurityGroupsResponse* out) {
    EMU_TRY(needProject(call, r.project_id(), nullptr));
    // Pointers, so that only the groups of the requested page are copied. They stay valid because
    // Runtime::look holds the shared lock until the handler returns.
    std::vector<const cv1::SecurityGroup*> groups;
    for (const auto& g : call.store.data().security_groups()) {
        if (g.project_id() != r.project_id()) continue;
        if (!r.data_center_id().empty() && g.data_center_id() != r.data_center_id()) continue;
        groups.push_back(&g);
    }
    // Paging comes after the filters: the window and the total in the answer count the matching
    // groups, not all groups of the store.
    PageWindow window;
    EMU_TRY(pageWindow(r.page_number(), r.page_size(), groups.size(), &window));
    for (size_t i = window.begin; i < window.end; ++i) *out->add_security_groups() = *groups[i];
    setPageFields(out, groups.size(), window);
    return Status::OK;
}

}  // namespace

// Takes one item per turn, either a port or a low:high range. For "80,8000:8080" the first turn
// reads 80 and cuts through the comma, the second reads 8000 and 8080 and, finding no further
// comma, returns true. An empty item is refused by parsePort, which covers "", "80," and
// "80,,443". "1:2:3" fails because its second half is "2:3", and "90:80" because low exceeds high;
// equal ends are allowed.
bool isPortList(const std::string& ports) {
    std::string_view rest(ports);
    int items = 0;
    while (true) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        size_t colon = item.find(':');
        int low = 0, high = 0;
        if (colon == std::string_view::npos) {
            if (!parsePort(item, &low)) return false;
        } else if (!parsePort(item.substr(0, colon), &low) || !parsePort(item.substr(colon + 1), &high) ||
                   low > high) {
            return false;
        }
        if (++items > 15) return false;  // the most a multiport match takes
        if (comma == std::string_view::npos) return true;
        rest.remove_prefix(comma + 1);
    }
}

// Validates the list, then gives an id to each rule that lacks one. The first pass only reads, so
// on an error the list is unchanged. An empty list is valid.
grpc::Status prepareRules(google::protobuf::RepeatedPtrField<Rule>* rules) {
    if (rules->size() > kMaxRules) {
        return invalidArgument("a security group holds at most " + std::to_string(kMaxRules) + " rules");
    }
    std::set<std::string> ids;
    for (int i = 0; i < rules->size(); ++i) {
        EMU_TRY(checkRule(rules->Get(i), i));
        const std::string& id = rules->Get(i).id();
        if (id.empty()) continue;
        if (id.size() > 63) return invalidArgument(ruleField(i, "id") + " is too long");
        if (!ids.insert(id).second) return invalidArgument(ruleField(i, "id") + " repeats rule id " + id);
    }
    // A second pass, because a generated id must differ from every given one, including those
    // further down the list. The set also takes each new id, so two generated ids cannot be equal
    // either. Uniqueness holds within this list only.
    for (auto& rule : *rules) {
        if (!rule.id().empty()) continue;
        std::string id;
        do {
            id = "r-" + randomText(10, kLowerAlnum);
        } while (ids.count(id));
        ids.insert(id);
        rule.set_id(id);
    }
    return Status::OK;
}

// The lambdas here and below capture by reference, which works because Runtime runs the handler
// before write or read returns.
grpc::Status NetworkService::CreateSecurityGroup(grpc::ServerContext* ctx, const cv1::CreateSecurityGroupRequest* r,
                                                 cv1::CreateSecurityGroupResponse* out) {
    return rt_.write(ctx, *r, kNetworkService, "CreateSecurityGroup", [&](Call& call) { return createGroup(call, *r, out); });
}

grpc::Status NetworkService::GetSecurityGroup(grpc::ServerContext* ctx, const cv1::GetSecurityGroupRequest* r,
                                              cv1::GetSecurityGroupResponse* out) {
    // The group is copied into the answer inside the handler, while the shared lock keeps changes
    // out; the pointer must not be used after it.
    return rt_.read(ctx, *r, kNetworkService, "GetSecurityGroup", [&](Call& call) {
        cv1::SecurityGroup* group = nullptr;
        EMU_TRY(needGroup(call, r->project_id(), r->id(), &group));
        *out->mutable_security_group() = *group;
        return Status::OK;
    });
}

grpc::Status NetworkService::ListSecurityGroups(grpc::ServerContext* ctx, const cv1::ListSecurityGroupsRequest* r,
                                                cv1::ListSecurityGroupsResponse* out) {
    return rt_.read(ctx, *r, kNetworkService, "ListSecurityGroups", [&](Call& call) { return listGroups(call, *r, out); });
}

grpc::Status NetworkService::UpdateSecurityGroup(grpc::ServerContext* ctx, const cv1::UpdateSecurityGroupRequest* r,
                                                 cv1::UpdateSecurityGroupResponse* out) {
    return rt_.write(ctx, *r, kNetworkService, "UpdateSecurityGroup", [&](Call& call) { return updateGroup(call, *r, out); });
}

// The response parameter has no name because a delete answers with an empty message; the status
// carries the outcome.
grpc::Status NetworkService::DeleteSecurityGroup(grpc::ServerContext* ctx, const cv1::DeleteSecurityGroupRequest* r,
                                                 cv1::DeleteSecurityGroupResponse*) {
    return rt_.write(ctx, *r, kNetworkService, "DeleteSecurityGroup", [&](Call& call) { return deleteGroup(call, *r); });
}

}  // namespace zarn::emu
