// The security-groups group end to end. The rule commands read the group and
// write its whole rule list back: each case checks both requests, the list in
// order, and that nothing is written when a check or the read fails.
#include <gtest/gtest.h>

#include "e2e/command_cases.h"
#include "org/zarn/compute/v1/network.pb.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// Each name keys both the scripted answer and the expected request of one call, so a case's
// .answers and .sent must use the same constant for it.
const std::string kList = rpcName("NetworkService", "ListSecurityGroups");
const std::string kGet = rpcName("NetworkService", "GetSecurityGroup");
const std::string kCreate = rpcName("NetworkService", "CreateSecurityGroup");
const std::string kUpdate = rpcName("NetworkService", "UpdateSecurityGroup");
const std::string kDelete = rpcName("NetworkService", "DeleteSecurityGroup");

// Only pasted into expected messages; no test matches against it. It allows 1 to 63 characters: a
// lowercase letter, then optionally up to 61 middle characters and a closing letter or digit (1 +
// 61 + 1 = 63). "web" fits, "Web" fails on its first character, and "a-" would fail because the
// last character may not be a hyphen.
const std::string kPattern = "^[a-z]([a-z0-9-]{0,61}[a-z0-9])?$";

// Both usage texts below embed this listing, so one edit here changes the expected output of the
// unknown-word case and of the add-rule help together. It must stay above them: strings at
// namespace scope in one source file are initialised in order of definition, and a later one would
// be read before it was constructed.
const std::string kCommandLines =
    "  create\tcreate a security group with provided NAME\n"
    "  delete\tdelete a security group by NAME\n"
    "  list\t\tlist security groups\n"
    "  add-rule\t\tadd a rule to a security group\n"
    "  delete-rule\t\tdelete a rule from a security group\n";

// Expected on standard error after the "command not found" line, with exit code 2. Failed checks
// on a known command exit with 1 and print their message without this text.
const std::string kGroupUsage =
    "security-groups group usage: \"zarnctl [global option...] security-groups <command> [command option...]\"\n"
    "\ncommands:\n" +
    kCommandLines + std::string(kGlobalOptions);

// Expected on standard output, since help was asked for. The defaults shown for -data-center and
// -project are the context's own values, the same "dc-ctx" and "p-ctx" that updateSent and
// readSent assume when a case gives neither option. The options are listed in alphabetical order,
// so a new one belongs at its sorted place.
const std::string kAddRuleUsage =
    "security-groups add-rule usage: \"zarnctl [global option...] security-groups add-rule [command option...]\"\n"
    "\ncommand options:\n"
    "  -cidr-range string\n"
    "    \tCIDR formatted IP range to apply rule to\n"
    "  -data-center string\n"
    "    \tdata center (default \"dc-ctx\")\n"
    "  -direction string\n"
    "    \ttraffic direction (inbound|outbound) (default \"inbound\")\n"
    "  -dry-run\n"
    "    \tprint the requests that would change something, and send none\n"
    "  -icmp-type string\n"
    "    \tICMP type\n"
    "  -ports string\n"
    "    \tports (iptables syntax)\n"
    "  -project string\n"
    "    \tproject (default \"p-ctx\")\n"
    "  -protocol string\n"
    "    \trule protocol (all|tcp|udp|icmp|icmpv6|ipsec) (default \"all\")\n"
    "  -security-group string\n"
    "    \tsecurity group\n"
    "\nother commands:\n" +
    kCommandLines + std::string(kGlobalOptions);

// The group as the service holds it: another data center than the context's
// and a description, neither of which the rule commands write back.
const std::string kRuleOne =
    "rules { id: \"r-1\" protocol: PROTOCOL_UDP ports: \"53\" rule_type: RULE_TYPE_INBOUND "
    "ip_range_cidr: \"10.0.0.0/8\" }";
// The rule that the delete cases take out: once from the middle of the list, once from both ends
// of it. It has no ip_range_cidr, so printing it shows no such key.
const std::string kRuleTwo = "rules { id: \"r-2\" protocol: PROTOCOL_TCP ports: \"22\" rule_type: RULE_TYPE_INBOUND }";
// Has neither ports nor an address range, so its printed form is just id, protocol and ruleType.
// It is also the one stored rule that is outbound, which shows that the direction of an existing
// rule survives the write-back.
const std::string kRuleThree = "rules { id: \"r-3\" protocol: PROTOCOL_ICMP rule_type: RULE_TYPE_OUTBOUND }";
// The trailing space lets a rule text follow directly. "dc-stored" occurs in answers and never in
// an expected update, so seeing it in the output proves that the command prints what the service
// answered and not what it sent.
const std::string kStoredHead =
    "project_id: \"p-ctx\" data_center_id: \"dc-stored\" id: \"web\" description: \"front end\" ";

// The argument holds zero or more "rules { ... }" entries in the order the service stores them. An
// empty string still yields a group, only one without rules; that differs from the case whose
// answer holds no group at all, which must stop the command.
Answer readAnswer(const std::string& rules) {
    return {kGet, text<v1::GetSecurityGroupResponse>("security_group { " + kStoredHead + rules + " }")};
}

// The read is addressed by project and id alone. A -data-center option therefore changes the
// expected update but leaves this request as it is, which is why the cases with "dc-9" still use
// the plain readSent().
Sent readSent(const std::string& project = "p-ctx", const std::string& id = "web") {
    return {kGet, text<v1::GetSecurityGroupRequest>("project_id: \"" + project + "\" id: \"" + id + "\"")};
}

// The update: the ids from the options and the rules, nothing else.
Sent updateSent(const std::string& rules, const std::string& dataCenter = "dc-ctx",
                const std::string& id = "web") {
    // The rules are spliced in as given, and their order counts because it is a repeated field;
    // the order of the id fields in the text does not matter once parsed. The project is fixed to
    // "p-ctx", so a case that updates under another project needs a further parameter here.
    return {kUpdate, text<v1::UpdateSecurityGroupRequest>("security_group { data_center_id: \"" + dataCenter +
                                                          "\" id: \"" + id + "\" project_id: \"p-ctx\" " + rules +
                                                          " }")};
}

// The rules answered need not be those sent. Several cases pass an empty string here while the
// update carries rules, and then expect output without a rules key: this separates what the
// command writes from what it prints.
Answer updateAnswer(const std::string& rules) {
    return {kUpdate, text<v1::UpdateSecurityGroupResponse>("security_group { " + kStoredHead + rules + " }")};
}

// Each case here makes at most one call. Those that fail a check or only print help script no
// answer and list no request. A global option such as -json stands before the group word, while a
// command's own options stand between the command word and NAME.
std::vector<CommandCase> listAndNameCases() {
    // The same answer serves both list cases. The second asks for project "p9", data center
    // "dc-9", page 2 and size 5, yet its output still shows "p-ctx", page 1 and size 10, so the
    // printed values come from the answer and not from the options. The icmp_type is a string,
    // hence the quotes around 128 in YAML as well as in JSON.
    const std::string listed =
        "security_groups { project_id: \"p-ctx\" data_center_id: \"dc-ctx\" id: \"web\" "
        "rules { id: \"r-1\" protocol: PROTOCOL_ICMPv6 rule_type: RULE_TYPE_OUTBOUND icmp_type: \"128\" } } "
        "total_count: 1 page_number: 1 page_size: 10";
    // The two output forms order their keys differently: YAML sorts them by name, so dataCenterId
    // comes before projectId, while JSON puts projectId first. An expected text cannot be carried
    // over from one form to the other by changing the punctuation alone. The refused page number
    // -2147483649 lies one below -2147483648, the smallest signed 32-bit value, so it tests the
    // limit itself.
    return {
        {.name = "no command word lists the context's project and data center",
         .args = {"security-groups"},
         .answers = {{kList, text<v1::ListSecurityGroupsResponse>(listed)}},
         .sent = {{kList, text<v1::ListSecurityGroupsRequest>(
                              "project_id: \"p-ctx\" data_center_id: \"dc-ctx\" page_number: 1 page_size: 10")}},
         .out = "pageNumber: 1\n"
                "pageSize: 10\n"
                "securityGroups:\n"
                "    - dataCenterId: dc-ctx\n"
                "      id: web\n"
                "      projectId: p-ctx\n"
                "      rules:\n"
                "        - icmpType: \"128\"\n"
                "          id: r-1\n"
                "          protocol: PROTOCOL_ICMPv6\n"
                "          ruleType: RULE_TYPE_OUTBOUND\n"
                "totalCount: 1\n"},
        {.name = "list with every option, as JSON",
         .args = {"-json", "security-groups", "list", "-data-center", "dc-9", "-project", "p9", "-page-number", "2",
                  "-page-size", "5"},
         .answers = {{kList, text<v1::ListSecurityGroupsResponse>(listed)}},
         .sent = {{kList, text<v1::ListSecurityGroupsRequest>(
                              "project_id: \"p9\" data_center_id: \"dc-9\" page_number: 2 page_size: 5")}},
         .out = "{\"securityGroups\":[{\"projectId\":\"p-ctx\",\"dataCenterId\":\"dc-ctx\",\"id\":\"web\","
                "\"rules\":[{\"id\":\"r-1\",\"protocol\":\"PROTOCOL_ICMPv6\",\"ruleType\":\"RULE_TYPE_OUTBOUND\","
                "\"icmpType\":\"128\"}]}],\"totalCount\":1,\"pageNumber\":1,\"pageSize\":10}\n"},
        {.name = "a page number below the 32-bit range is refused",
         .args = {"security-groups", "list", "-page-number", "-2147483649"},
         .err = "page-number is out of range: -2147483649\n",
         .exitCode = 1},
        {.name = "get",
         .args = {"-json", "security-groups", "get", "web"},
         .answers = {readAnswer(kRuleTwo)},
         .sent = {readSent()},
         .out = "{\"securityGroup\":{\"projectId\":\"p-ctx\",\"dataCenterId\":\"dc-stored\",\"id\":\"web\","
                "\"description\":\"front end\",\"rules\":[{\"id\":\"r-2\",\"protocol\":\"PROTOCOL_TCP\","
                "\"ports\":\"22\",\"ruleType\":\"RULE_TYPE_INBOUND\"}]}}\n"},
        {.name = "get without NAME",
         .args = {"security-groups", "get"},
         .err = "a NAME argument is required for the get command\n",
         .exitCode = 1},
        {.name = "create sends the ids alone",
         .args = {"security-groups", "create", "-data-center", "dc-1", "web"},
         .answers = {{kCreate, text<v1::CreateSecurityGroupResponse>(
                                   "security_group { project_id: \"p-ctx\" data_center_id: \"dc-1\" id: \"web\" }")}},
         .sent = {{kCreate, text<v1::CreateSecurityGroupRequest>(
                                "security_group { project_id: \"p-ctx\" data_center_id: \"dc-1\" id: \"web\" }")}},
         .out = "securityGroup:\n"
                "    dataCenterId: dc-1\n"
                "    id: web\n"
                "    projectId: p-ctx\n"},
        {.name = "create with a name outside the resource id format",
         .args = {"security-groups", "create", "Web"},
         .err = "NAME argument must be in resource id format: " + kPattern + "\n",
         .exitCode = 1},
        {.name = "delete takes a data center and sends none",
         .args = {"security-groups", "delete", "-data-center", "dc-9", "web"},
         .answers = {{kDelete, text<v1::DeleteSecurityGroupResponse>()}},
         .sent = {{kDelete, text<v1::DeleteSecurityGroupRequest>("project_id: \"p-ctx\" id: \"web\"")}},
         .out = "{}\n"},
        {.name = "delete prints the empty answer as JSON",
         .args = {"-json", "security-groups", "delete", "web"},
         .answers = {{kDelete, text<v1::DeleteSecurityGroupResponse>()}},
         .sent = {{kDelete, text<v1::DeleteSecurityGroupRequest>("project_id: \"p-ctx\" id: \"web\"")}},
         .out = "{}\n"},
        {.name = "delete without NAME",
         .args = {"security-groups", "delete"},
         .err = "a NAME argument is required for the delete command\n",
         .exitCode = 1},
        {.name = "an unknown command word",
         .args = {"security-groups", "rules"},
         .err = "command not found: rules\n" + kGroupUsage,
         .exitCode = 2},
        {.name = "help for add-rule lists its options",
         .args = {"security-groups", "add-rule", "--help"},
         .out = kAddRuleUsage},
    };
}

std::vector<CommandCase> addRuleCases() {
    const std::string tcp80 =
        "rules { protocol: PROTOCOL_TCP ports: \"80\" rule_type: RULE_TYPE_INBOUND ip_range_cidr: \"0.0.0.0/0\" }";
    // Builds a case for an option that is refused before any call: answers, requests and standard
    // output keep their defaults, and the exit code is 1.
    auto refused = [](std::string name, std::vector<std::string> options, std::string err) {
        std::vector<std::string> args = {"security-groups", "add-rule"};
        // The options go after the two command words, so {"-security-group", "web", "-protocol",
        // "TCP"} becomes "security-groups add-rule -security-group web -protocol TCP".
        args.insert(args.end(), options.begin(), options.end());
        // Designated initialisers must follow the order in which CommandCase declares its members,
        // here and in the tables; a field written out of order does not compile.
        return CommandCase{.name = std::move(name), .args = std::move(args), .err = std::move(err), .exitCode = 1};
    };
    // Starts with the colon because the quoted word is put in front of it, giving: invalid
    // protocol "TCP": must be one of all, tcp, and so on. The words are matched with regard to
    // case, so "TCP" is refused although "tcp" is accepted.
    const std::string badProtocol = ": must be one of all, tcp, udp, icmp, icmpv6, ipsec\n";
    // The refused cases fix the order of the checks by giving two faults at once. A missing group
    // with protocol "bogus" reports the group, and "sctp" with direction "sideways" reports the
    // protocol. Moving a check changes which message appears. The id "Web_1" reaches the service
    // in both requests here, whereas delete-rule refuses the same id before calling; the empty
    // update answer of that case prints as {}.
    return {
        {.name = "add-rule appends the new rule, also when an equal one is there",
         .args = {"security-groups", "add-rule", "-security-group", "web", "-protocol", "tcp", "-ports", "80",
                  "-cidr-range", "0.0.0.0/0"},
         .answers = {readAnswer(kRuleOne + " " + tcp80), updateAnswer(kRuleOne + " " + tcp80 + " " + tcp80)},
         .sent = {readSent(), updateSent(kRuleOne + " " + tcp80 + " " + tcp80)},
         .out = "securityGroup:\n"
                "    dataCenterId: dc-stored\n"
                "    description: front end\n"
                "    id: web\n"
                "    projectId: p-ctx\n"
                "    rules:\n"
                "        - id: r-1\n"
                "          ipRangeCidr: 10.0.0.0/8\n"
                "          ports: \"53\"\n"
                "          protocol: PROTOCOL_UDP\n"
                "          ruleType: RULE_TYPE_INBOUND\n"
                "        - ipRangeCidr: 0.0.0.0/0\n"
                "          ports: \"80\"\n"
                "          protocol: PROTOCOL_TCP\n"
                "          ruleType: RULE_TYPE_INBOUND\n"
                "        - ipRangeCidr: 0.0.0.0/0\n"
                "          ports: \"80\"\n"
                "          protocol: PROTOCOL_TCP\n"
                "          ruleType: RULE_TYPE_INBOUND\n"},
        {.name = "add-rule to a group without rules, with the defaults, as JSON",
         .args = {"-json", "security-groups", "add-rule", "-security-group", "web"},
         .answers = {readAnswer(""), updateAnswer("")},
         .sent = {readSent(), updateSent("rules { protocol: PROTOCOL_ALL rule_type: RULE_TYPE_INBOUND }")},
         .out = "{\"securityGroup\":{\"projectId\":\"p-ctx\",\"dataCenterId\":\"dc-stored\",\"id\":\"web\","
                "\"description\":\"front end\"}}\n"},
        {.name = "add-rule outbound icmpv6 with a type, to another data center and project",
         .args = {"security-groups", "add-rule", "-security-group", "web", "-protocol", "icmpv6", "-direction",
                  "outbound", "-icmp-type", "128", "-data-center", "dc-9", "-project", "p-ctx"},
         .answers = {readAnswer(kRuleTwo), updateAnswer("")},
         .sent = {readSent(),
                  updateSent(kRuleTwo + " rules { protocol: PROTOCOL_ICMPv6 rule_type: RULE_TYPE_OUTBOUND "
                                        "icmp_type: \"128\" }",
                             "dc-9")},
         .out = "securityGroup:\n"
                "    dataCenterId: dc-stored\n"
                "    description: front end\n"
                "    id: web\n"
                "    projectId: p-ctx\n"},
        {.name = "add-rule with the ipsec word",
         .args = {"security-groups", "add-rule", "-security-group", "web", "-protocol", "ipsec"},
         .answers = {readAnswer(""), updateAnswer("")},
         .sent = {readSent(), updateSent("rules { protocol: PROTOCOL_IPSEC rule_type: RULE_TYPE_INBOUND }")},
         .out = "securityGroup:\n"
                "    dataCenterId: dc-stored\n"
                "    description: front end\n"
                "    id: web\n"
                "    projectId: p-ctx\n"},
        {.name = "add-rule does not judge the group id",
         .args = {"security-groups", "add-rule", "-security-group", "Web_1", "-protocol", "udp"},
         .answers = {{kGet, text<v1::GetSecurityGroupResponse>("security_group { id: \"Web_1\" }")},
                     {kUpdate, text<v1::UpdateSecurityGroupResponse>()}},
         .sent = {readSent("p-ctx", "Web_1"),
                  updateSent("rules { protocol: PROTOCOL_UDP rule_type: RULE_TYPE_INBOUND }", "dc-ctx", "Web_1")},
         .out = "{}\n"},
        refused("add-rule without a security group", {"-protocol", "bogus"},
                "a security-group argument is required for the add-rule command\n"),
        refused("a protocol word in the wrong case", {"-security-group", "web", "-protocol", "TCP"},
                "invalid protocol \"TCP\"" + badProtocol),
        refused("an unknown protocol, checked before the direction",
                {"-security-group", "web", "-protocol", "sctp", "-direction", "sideways"},
                "invalid protocol \"sctp\"" + badProtocol),
        refused("a direction word in the wrong case", {"-security-group", "web", "-direction", "OUTBOUND"},
                "invalid direction \"OUTBOUND\": must be inbound or outbound\n"),
        {.name = "a failed read sends no update",
         .args = {"security-groups", "add-rule", "-security-group", "web", "-protocol", "tcp"},
         .answers = {failure(kGet, grpc::StatusCode::NOT_FOUND, "security group not found")},
         .sent = {readSent()},
         .err = "security group not found\n",
         .exitCode = 1},
        {.name = "a read without the group sends no update",
         .args = {"security-groups", "add-rule", "-security-group", "web"},
         .answers = {{kGet, text<v1::GetSecurityGroupResponse>()}},
         .sent = {readSent()},
         .err = "security group not found in the answer\n",
         .exitCode = 1},
        {.name = "a failed update prints nothing",
         .args = {"security-groups", "add-rule", "-security-group", "web"},
         .answers = {readAnswer(""), failure(kUpdate, grpc::StatusCode::INVALID_ARGUMENT, "bad rule")},
         .sent = {readSent(), updateSent("rules { protocol: PROTOCOL_ALL rule_type: RULE_TYPE_INBOUND }")},
         .err = "bad rule\n",
         .exitCode = 1},
        {.name = "progress line at verbosity 2",
         .args = {"-verbose", "2", "security-groups", "add-rule", "-security-group", "web"},
         .answers = {readAnswer(""), updateAnswer("")},
         .sent = {readSent(), updateSent("rules { protocol: PROTOCOL_ALL rule_type: RULE_TYPE_INBOUND }")},
         .out = "securityGroup:\n"
                "    dataCenterId: dc-stored\n"
                "    description: front end\n"
                "    id: web\n"
                "    projectId: p-ctx\n",
         .err = verbose2Preamble("updating security group\n")},
    };
}

// The expected update is the list that was read, minus each rule whose id equals the argument,
// with the rest in their stored order. Options come before the rule id, which is the command's one
// positional argument.
std::vector<CommandCase> deleteRuleCases() {
    // Ids r-1, r-2, r-3 in that order. Removing r-2 must send r-1 then r-3, and the unknown id r-9
    // must send all three in this order, so a command that reordered the list while filtering
    // would fail there.
    const std::string three = kRuleOne + " " + kRuleTwo + " " + kRuleThree;
    // What is printed when the update's answer has no rules: the rules key is left out altogether.
    // It is used where the request is the point of the case, so the r-9 case sends three rules and
    // still prints this.
    const std::string emptyGroup = "securityGroup:\n"
                                   "    dataCenterId: dc-stored\n"
                                   "    description: front end\n"
                                   "    id: web\n"
                                   "    projectId: p-ctx\n";
    // In the case with two r-2 rules around r-1, a command that stopped at the first match would
    // send r-1 and r-2 instead of r-1 alone. "Web_1" is given without a rule id, so both checks
    // would fail, and the message shows that the group id is judged first.
    return {
        {.name = "delete-rule keeps the other rules in order",
         .args = {"security-groups", "delete-rule", "-security-group", "web", "r-2"},
         .answers = {readAnswer(three), updateAnswer(kRuleOne + " " + kRuleThree)},
         .sent = {readSent(), updateSent(kRuleOne + " " + kRuleThree)},
         .out = "securityGroup:\n"
                "    dataCenterId: dc-stored\n"
                "    description: front end\n"
                "    id: web\n"
                "    projectId: p-ctx\n"
                "    rules:\n"
                "        - id: r-1\n"
                "          ipRangeCidr: 10.0.0.0/8\n"
                "          ports: \"53\"\n"
                "          protocol: PROTOCOL_UDP\n"
                "          ruleType: RULE_TYPE_INBOUND\n"
                "        - id: r-3\n"
                "          protocol: PROTOCOL_ICMP\n"
                "          ruleType: RULE_TYPE_OUTBOUND\n"},
        {.name = "delete-rule drops every rule with the id",
         .args = {"security-groups", "delete-rule", "-security-group", "web", "-data-center", "dc-9", "r-2"},
         .answers = {readAnswer(kRuleTwo + " " + kRuleOne + " " + kRuleTwo), updateAnswer("")},
         .sent = {readSent(), updateSent(kRuleOne, "dc-9")},
         .out = emptyGroup},
        {.name = "delete-rule with an unknown id writes the list back unchanged",
         .args = {"security-groups", "delete-rule", "-security-group", "web", "r-9"},
         .answers = {readAnswer(three), updateAnswer("")},
         .sent = {readSent(), updateSent(three)},
         .out = emptyGroup},
        {.name = "delete-rule without a rule id",
         .args = {"security-groups", "delete-rule", "-security-group", "web"},
         .err = "a rule id argument is required for the delete-rule command\n",
         .exitCode = 1},
        {.name = "delete-rule without a security group",
         .args = {"security-groups", "delete-rule", "r-2"},
         .err = "a security-group argument is required for the delete-rule command\n",
         .exitCode = 1},
        {.name = "delete-rule checks the group id before the rule id",
         .args = {"security-groups", "delete-rule", "-security-group", "Web_1"},
         .err = "security-group argument must be in resource id format: " + kPattern + "\n",
         .exitCode = 1},
        {.name = "a failed read sends no update",
         .args = {"security-groups", "delete-rule", "-security-group", "web", "r-1"},
         .answers = {failure(kGet, grpc::StatusCode::PERMISSION_DENIED, "not yours")},
         .sent = {readSent()},
         .err = "not yours\n",
         .exitCode = 1},
    };
}

// One table in three sections: the single-call commands, add-rule, delete-rule.
TEST(SecurityGroupsTest, Commands) {
    // The list holds pointers to the three functions, which must therefore share one signature.
    // Each table is built when its function is called inside the test, after the strings above
    // have been initialised.
    for (auto section : {listAndNameCases, addRuleCases, deleteRuleCases})
        for (const CommandCase& c : section()) runCase(c);
}

}  // namespace
}  // namespace zarn::test
