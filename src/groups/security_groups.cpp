// The security-groups group: list, show, create and delete the security groups
// of a project, and add or remove single firewall rules. The service has no
// method for one rule, so the rule commands read the group, change its rule
// list here and write the whole list back.
#include "org/zarn/compute/v1/network.grpc.pb.h"

#include "groups/common_options.h"
#include "groups/numbered_pages.h"
#include "groups/resource_commands.h"
#include "service/resource_id.h"
#include "service/rpc.h"
#include "cli/command.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;
using Stub = v1::NetworkService::Stub;
using Rule = v1::SecurityGroup::Rule;
using Rules = google::protobuf::RepeatedPtrField<Rule>;

struct SecurityGroupsGroup {
    Client<v1::NetworkService> client;
};

Error notResourceId(std::string_view what) {
    return Error(std::string(what) + " argument must be in resource id format: " + std::string(kResourceIdPattern));
}

// Unknown words are refused: a rule broader than the one asked for must never be made.
Result<Rule::Protocol> ruleProtocol(const std::string& word) {
    if (word == "all" || word.empty()) return Rule::PROTOCOL_ALL;
    if (word == "tcp") return Rule::PROTOCOL_TCP;
    if (word == "udp") return Rule::PROTOCOL_UDP;
    if (word == "icmp") return Rule::PROTOCOL_ICMP;
    if (word == "icmpv6") return Rule::PROTOCOL_ICMPv6;
    if (word == "ipsec") return Rule::PROTOCOL_IPSEC;
    return Error("invalid protocol \"" + word + "\": must be one of all, tcp, udp, icmp, icmpv6, ipsec");
}

Result<Rule::RuleType> ruleDirection(const std::string& word) {
    if (word == "inbound" || word.empty()) return Rule::RULE_TYPE_INBOUND;
    if (word == "outbound") return Rule::RULE_TYPE_OUTBOUND;
    return Error("invalid direction \"" + word + "\": must be inbound or outbound");
}

Err listSecurityGroups(CommandCall& call, SecurityGroupsGroup& group) {
    auto pages = pageChoice(call);
    if (!pages) return pages.error();
    call.app.msg(2, "requesting security group list");
    v1::ListSecurityGroupsRequest request;
    request.set_project_id(call.text("project"));
    request.set_data_center_id(call.text("data-center"));
    return listNumberedPages(call, group.client, &Stub::ListSecurityGroups, request, *pages);
}

Err getSecurityGroup(CommandCall& call, SecurityGroupsGroup& group) {
    return projectNameCommand(call, group.client, "get", "requesting security group", &Stub::GetSecurityGroup);
}

Err createSecurityGroup(CommandCall& call, SecurityGroupsGroup& group) {
    return projectNameCommand(call, group.client, "create", "creating security group", &Stub::CreateSecurityGroup,
                              [&call](v1::CreateSecurityGroupRequest& request, const std::string& name) {
                                  v1::SecurityGroup& created = *request.mutable_security_group();
                                  created.set_project_id(call.text("project"));
                                  created.set_data_center_id(call.text("data-center"));
                                  created.set_id(name);
                              });
}

Err deleteSecurityGroup(CommandCall& call, SecurityGroupsGroup& group) {
    return projectNameCommand(call, group.client, "delete", "deleting security group", &Stub::DeleteSecurityGroup);
}

// The group whose rules change, and where the new list is written.
struct RuleTarget {
    std::string project;
    std::string dataCenter;
    std::string securityGroup;
};

RuleTarget ruleTarget(const CommandCall& call) {
    return {call.text("project"), call.text("data-center"), call.text("security-group")};
}

// Reads the group, lets edit change its rules, and writes the whole list back.
// The update carries only the target's ids and the rules: the data center is
// the option's, not the one that was read, and the description is not sent.
template <class Edit>
Err rewriteRules(CommandCall& call, SecurityGroupsGroup& group, const RuleTarget& target, Edit edit) {
    call.app.msg(2, "updating security group");
    v1::GetSecurityGroupRequest read;
    read.set_project_id(target.project);
    read.set_id(target.securityGroup);
    auto current = zarn::call(call.app.session, group.client, &Stub::GetSecurityGroup, read);
    if (!current) return current.error();
    if (!current->has_security_group()) return Error("security group not found in the answer");

    v1::UpdateSecurityGroupRequest update;
    v1::SecurityGroup& written = *update.mutable_security_group();
    written.set_data_center_id(target.dataCenter);
    written.set_id(target.securityGroup);
    written.set_project_id(target.project);
    *written.mutable_rules() = edit(current->security_group().rules());
    return outAnswer(call.app, zarn::call(call.app.session, group.client, &Stub::UpdateSecurityGroup, update));
}

Err addRule(CommandCall& call, SecurityGroupsGroup& group) {
    const RuleTarget target = ruleTarget(call);
    if (target.securityGroup.empty())
        return Error("a security-group argument is required for the add-rule command");
    auto ruleProto = ruleProtocol(call.text("protocol"));
    if (!ruleProto) return ruleProto.error();
    auto ruleType = ruleDirection(call.text("direction"));
    if (!ruleType) return ruleType.error();

    Rule added;
    added.set_protocol(*ruleProto);
    added.set_ports(call.text("ports"));
    added.set_rule_type(*ruleType);
    added.set_ip_range_cidr(call.text("cidr-range"));
    added.set_icmp_type(call.text("icmp-type"));
    // Appended as given, even when an equal rule is already there.
    return rewriteRules(call, group, target, [&](const Rules& rules) {
        Rules changed = rules;
        *changed.Add() = added;
        return changed;
    });
}

Err deleteRule(CommandCall& call, SecurityGroupsGroup& group) {
    const auto& args = call.args();
    const RuleTarget target = ruleTarget(call);
    if (target.securityGroup.empty())
        return Error("a security-group argument is required for the delete-rule command");
    if (!isResourceId(target.securityGroup)) return notResourceId("security-group");
    if (args.empty()) return Error("a rule id argument is required for the delete-rule command");
    const std::string ruleId = args.front();

    // Every rule with the id goes; when none has it the list is written back unchanged.
    return rewriteRules(call, group, target, [&](const Rules& rules) {
        Rules kept;
        for (const Rule& rule : rules)
            if (rule.id() != ruleId) *kept.Add() = rule;
        return kept;
    });
}

constexpr OptionDecl kSecurityGroupOption =
    textOption("security-group", "security group", {}, ArgKind::SecurityGroupId);
constexpr OptionDecl kPlaceOptions[] = {kProjectOption, kDataCenterOption};
constexpr OptionDecl kListOptions[] = {kProjectOption, kDataCenterOption, kAllOption, kPageNumberOption, kPageSizeOption};
constexpr OptionDecl kAddRuleOptions[] = {
    kDataCenterOption,
    kProjectOption,
    kSecurityGroupOption,
    textOption("ports", "ports (iptables syntax)"),
    textOption("protocol", "rule protocol (all|tcp|udp|icmp|icmpv6|ipsec)", "all"),
    textOption("direction", "traffic direction (inbound|outbound)", "inbound"),
    textOption("cidr-range", "CIDR formatted IP range to apply rule to"),
    textOption("icmp-type", "ICMP type"),
};
constexpr OptionDecl kDeleteRuleOptions[] = {kDataCenterOption, kProjectOption, kSecurityGroupOption};
constexpr Positionals kGroupName = reads({"NAME", ArgKind::SecurityGroupId});

constexpr Command<SecurityGroupsGroup> kCommands[] = {
    {"create", createSecurityGroup, reads({"NAME"}), kChanging<kPlaceOptions>, "create a security group with provided NAME"},
    // -data-center is accepted for symmetry with create; the delete request has no such field.
    {"delete", deleteSecurityGroup, kGroupName, kChanging<kPlaceOptions>, "delete a security group by NAME"},
    {"list", listSecurityGroups, {}, kListOptions, "list security groups"},
    {"add-rule", addRule, {}, kChanging<kAddRuleOptions>, "add a rule to a security group", Listing::Listed, 24},
    {"delete-rule", deleteRule, reads({"rule ID", ArgKind::RuleId}), kChanging<kDeleteRuleOptions>,
     "delete a rule from a security group", Listing::Listed, 24},
    {"get", getSecurityGroup, kGroupName, kProjectOnly, "get a security group by NAME", Listing::Unlisted},
};

constexpr Group<SecurityGroupsGroup> kGroup{
    .name = "security-groups",
    .help = "security group resources for networks",
    .defaultCommand = "list",
    .commands = kCommands,
    .frame = {"security-groups group usage: \"zarnctl [global option...] security-groups <command> [command option...]\"",
               "security-groups", "security-groups"},
};

}  // namespace

GroupEntry securityGroupsGroup() { return entryOf<kGroup>(); }

}  // namespace zarn
