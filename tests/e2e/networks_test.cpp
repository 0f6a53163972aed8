// The networks group end to end: each command's request, its answer in YAML
// and JSON, the local checks with nothing sent, and the usage texts.
#include <gtest/gtest.h>

#include "e2e/command_cases.h"
#include "org/zarn/compute/v1/network.pb.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// Each of these constants stands in a case's answers as well as in its expected requests, so the
// prepared answer and the check on what was sent name the same call.
const std::string kList = rpcName("NetworkService", "ListNetworks");
// The one method here that is also made to fail: the net-9 case answers it with NOT_FOUND and
// expects only the status message on stderr with exit code 1.
const std::string kGet = rpcName("NetworkService", "GetNetwork");
// Cases reach this name through createSent() and created(), so a change to the create call is made
// in those two helpers and not in each case.
const std::string kCreate = rpcName("NetworkService", "CreateNetwork");
// Delete, start and stop are answered with empty messages and their cases expect no output at all,
// whereas an empty create answer is printed as {}.
const std::string kDelete = rpcName("NetworkService", "DeleteNetwork");
const std::string kStart = rpcName("NetworkService", "StartNetwork");
const std::string kStop = rpcName("NetworkService", "StopNetwork");

// The pattern wants a lowercase letter first and a letter or digit last, with up to 61 characters
// between, so a name has 1 to 63 characters. Net_1 fails twice, by its capital and by its
// underscore. Create and stop expect this same text, and it ends in a newline because it stands
// for the whole of stderr.
const std::string kNotResourceId =
    "NAME argument must be in resource id format: ^[a-z]([a-z0-9-]{0,61}[a-z0-9])?$\n";

// The get, start and stop commands are exercised below but are not in this list, so the help names
// fewer commands than the group accepts. The tabs are part of the expected bytes: list takes two
// and the longer words one. This string must stay above the usage texts, because strings at
// namespace scope are built in order of definition and those texts copy it while being built.
const std::string kCommandLines =
    "  create\tcreate a network with provided NAME\n"
    "  delete\tdelete a network by NAME\n"
    "  list\t\tlist networks\n";

// Two cases end in this text by different routes: -help prints it on stdout as the result, while
// the unknown word restart puts it on stderr after the error and the suggestion, with exit code 2.
const std::string kGroupUsage =
    "networks group usage: \"zarnctl [global option...] networks <command> [command option...]\"\n"
    "\ncommands:\n" +
    kCommandLines + std::string(kGlobalOptions);

// The defaults shown here are the values the create cases expect in requests when an option is
// left out: dc-ctx, p-ctx, and small, which becomes VROUTER_INSTANCE_SMALL. -prefix shows no
// default, and without it the expected request has no cidr_prefix field. Changing a default
// therefore means changing this text and those requests together.
const std::string kCreateUsage =
    "networks create usage: \"zarnctl [global option...] networks create [command option...]\"\n"
    "\ncommand options:\n"
    "  -data-center string\n"
    "    \tdata center (default \"dc-ctx\")\n"
    "  -dry-run\n"
    "    \tprint the requests that would change something, and send none\n"
    "  -instance-size string\n"
    "    \trouter instance size (default \"small\")\n"
    "  -prefix string\n"
    "    \tCIDR prefix\n"
    "  -project string\n"
    "    \tproject (default \"p-ctx\")\n"
    "  -timeout duration\n"
    "    \thow long -wait waits (default 5m0s)\n"
    "  -wait\n"
    "    \twait until the network is running\n"
    "\nother commands:\n" +
    kCommandLines + std::string(kGlobalOptions);

// The page defaults 1 and 10 are the numbers that the bare networks command is expected to send.
// There is no -prefix among these options, which is why list -prefix x ends in this text on stderr
// with exit code 2, although create accepts the same option.
const std::string kListUsage =
    "networks list usage: \"zarnctl [global option...] networks list [command option...]\"\n"
    "\ncommand options:\n"
    "  -all\n"
    "    \tread every page\n"
    "  -page-number int\n"
    "    \tpage number (default 1)\n"
    "  -page-size int\n"
    "    \tpage size (default 10)\n"
    "  -project string\n"
    "    \tproject (default \"p-ctx\")\n"
    "\nother commands:\n" +
    kCommandLines + std::string(kGlobalOptions);

// One network with fields declared out of number order (one_state is 90,
// one_lcm_state 100), so the JSON shows declaration order.
const std::string kNetwork =
    "id: \"net-1\" data_center_id: \"dc-1\" ip_range: \"10.0.0.0/24\" size: VROUTER_INSTANCE_MEDIUM "
    "price_hr { value: \"0.05\" } internal_ip_address: \"10.0.0.1\" one_state: \"ACTIVE\" "
    "init_state: \"READY\" one_lcm_state: \"RUNNING\"";

// The same values as kNetwork, with camelCase names and the enum written by name. It has no
// newline at the end because cases embed it, once inside the networks array and once as the value
// of network. The YAML expected in the first case sorts its keys by name instead, so there
// dataCenterId comes before id.
const std::string kNetworkJson =
    "{\"id\":\"net-1\",\"dataCenterId\":\"dc-1\",\"ipRange\":\"10.0.0.0/24\",\"size\":\"VROUTER_INSTANCE_MEDIUM\","
    "\"priceHr\":{\"value\":\"0.05\"},\"internalIpAddress\":\"10.0.0.1\",\"oneState\":\"ACTIVE\","
    "\"initState\":\"READY\",\"oneLcmState\":\"RUNNING\"}";

// The body is protobuf text format, so a create case spells out just the fields it expects, such
// as project_id: "p-ctx" id: "net-1", and a field left out is expected to be unset.
Sent createSent(const std::string& body) { return {kCreate, text<v1::CreateNetworkRequest>(body)}; }

// The response has no fields set, and the create cases expect it to be printed as {} in YAML and
// in JSON alike.
Answer created() { return {kCreate, text<v1::CreateNetworkResponse>()}; }

// Designated initializers must follow the order in which CommandCase declares its members, so a
// new case keeps the order used here: name, args, answers, sent, out or err, exitCode. Members
// left out keep their defaults. A case without answers and sent describes a command that is
// refused locally or that only prints help.
std::vector<CommandCase> networkCases() {
    // Some cases pin down limits and order. 2147483648 is one more than the largest signed 32-bit
    // value, so it is refused before any call, while -1 fits and is sent as it is. With both huge
    // and Net_1 on the line, only the NAME message is expected, which fixes the order of the two
    // checks. In the JSON list answer with total_count 51 the unset page fields vanish, but an
    // empty networks list is still printed as [].
    return {
        {.name = "no command word lists the first page of the context's project",
         .args = {"networks"},
         .answers = {{kList, text<v1::ListNetworksResponse>("networks { " + kNetwork +
                                                           " } total_count: 1 page_number: 1 page_size: 10")}},
         .sent = {{kList, text<v1::ListNetworksRequest>("project_id: \"p-ctx\" page_number: 1 page_size: 10")}},
         .out = "networks:\n"
                "    - dataCenterId: dc-1\n"
                "      id: net-1\n"
                "      initState: READY\n"
                "      internalIpAddress: 10.0.0.1\n"
                "      ipRange: 10.0.0.0/24\n"
                "      oneLcmState: RUNNING\n"
                "      oneState: ACTIVE\n"
                "      priceHr:\n"
                "        value: \"0.05\"\n"
                "      size: VROUTER_INSTANCE_MEDIUM\n"
                "pageNumber: 1\n"
                "pageSize: 10\n"
                "totalCount: 1\n"},
        {.name = "list with page options and another project, as JSON",
         .args = {"-json", "networks", "list", "-page-number", "3", "-page-size", "25", "-project", "p9"},
         .answers = {{kList, text<v1::ListNetworksResponse>("networks { " + kNetwork + " } total_count: 51")}},
         .sent = {{kList, text<v1::ListNetworksRequest>("project_id: \"p9\" page_number: 3 page_size: 25")}},
         .out = "{\"networks\":[" + kNetworkJson + "],\"totalCount\":51}\n"},
        {.name = "a negative page number that fits is sent",
         .args = {"networks", "list", "-page-number", "-1"},
         .answers = {{kList, text<v1::ListNetworksResponse>()}},
         .sent = {{kList, text<v1::ListNetworksRequest>("project_id: \"p-ctx\" page_number: -1 page_size: 10")}},
         .out = "networks: []\n"},
        {.name = "a page size beyond 32 bits is refused",
         .args = {"networks", "list", "-page-size", "2147483648"},
         .err = "page-size is out of range: 2147483648\n",
         .exitCode = 1},
        {.name = "get",
         .args = {"-json", "networks", "get", "net-1"},
         .answers = {{kGet, text<v1::GetNetworkResponse>("network { " + kNetwork + " }")}},
         .sent = {{kGet, text<v1::GetNetworkRequest>("project_id: \"p-ctx\" id: \"net-1\"")}},
         .out = "{\"network\":" + kNetworkJson + "}\n"},
        {.name = "get without NAME",
         .args = {"networks", "get"},
         .err = "a NAME argument is required for the get command\n",
         .exitCode = 1},
        {.name = "create with prefix and data center; the router is small by default",
         .args = {"networks", "create", "-prefix", "10.0.0.0/24", "-data-center", "dc-1", "net-1"},
         .answers = {created()},
         .sent = {createSent("project_id: \"p-ctx\" data_center_id: \"dc-1\" id: \"net-1\" "
                             "cidr_prefix: \"10.0.0.0/24\" vrouter_size: VROUTER_INSTANCE_SMALL")},
         .out = "{}\n"},
        {.name = "create prints the empty answer as JSON too",
         .args = {"-json", "networks", "create", "-instance-size", "medium", "net-1"},
         .answers = {created()},
         .sent = {createSent("project_id: \"p-ctx\" data_center_id: \"dc-ctx\" id: \"net-1\" "
                             "vrouter_size: VROUTER_INSTANCE_MEDIUM")},
         .out = "{}\n"},
        {.name = "create a large router",
         .args = {"networks", "create", "-instance-size", "large", "net-1"},
         .answers = {created()},
         .sent = {createSent("project_id: \"p-ctx\" data_center_id: \"dc-ctx\" id: \"net-1\" "
                             "vrouter_size: VROUTER_INSTANCE_LARGE")},
         .out = "{}\n"},
        {.name = "an option after NAME is read as an option",
         .args = {"networks", "create", "net-1", "-prefix", "10.0.0.0/24"},
         .answers = {created()},
         .sent = {createSent("project_id: \"p-ctx\" data_center_id: \"dc-ctx\" id: \"net-1\" "
                             "cidr_prefix: \"10.0.0.0/24\" vrouter_size: VROUTER_INSTANCE_SMALL")},
         .out = "{}\n"},
        {.name = "an instance size in the wrong case is refused",
         .args = {"networks", "create", "-instance-size", "Large", "net-1"},
         .err = "invalid instance size \"Large\": must be small, medium or large\n",
         .exitCode = 1},
        {.name = "an unknown instance size is refused",
         .args = {"networks", "create", "-instance-size", "huge", "net-1"},
         .err = "invalid instance size \"huge\": must be small, medium or large\n",
         .exitCode = 1},
        {.name = "NAME is checked before the instance size",
         .args = {"networks", "create", "-instance-size", "huge", "Net_1"},
         .err = kNotResourceId,
         .exitCode = 1},
        {.name = "create without NAME",
         .args = {"networks", "create"},
         .err = "a NAME argument is required for the create command\n",
         .exitCode = 1},
        {.name = "delete prints nothing",
         .args = {"networks", "delete", "-project", "p9", "net-1"},
         .answers = {{kDelete, text<v1::DeleteNetworkResponse>()}},
         .sent = {{kDelete, text<v1::DeleteNetworkRequest>("project_id: \"p9\" id: \"net-1\"")}}},
        {.name = "start prints nothing",
         .args = {"networks", "start", "net-1"},
         .answers = {{kStart, text<v1::StartNetworkResponse>()}},
         .sent = {{kStart, text<v1::StartNetworkRequest>("project_id: \"p-ctx\" id: \"net-1\"")}}},
        {.name = "stop prints nothing",
         .args = {"networks", "stop", "net-1"},
         .answers = {{kStop, text<v1::StopNetworkResponse>()}},
         .sent = {{kStop, text<v1::StopNetworkRequest>("project_id: \"p-ctx\" id: \"net-1\"")}}},
        {.name = "stop with a name outside the resource id format",
         .args = {"networks", "stop", "Net_1"},
         .err = kNotResourceId,
         .exitCode = 1},
        {.name = "start without NAME",
         .args = {"networks", "start"},
         .err = "a NAME argument is required for the start command\n",
         .exitCode = 1},
        {.name = "delete without NAME",
         .args = {"networks", "delete"},
         .err = "a NAME argument is required for the delete command\n",
         .exitCode = 1},
        {.name = "a failed call prints the status message",
         .args = {"networks", "get", "net-9"},
         .answers = {failure(kGet, grpc::StatusCode::NOT_FOUND, "network not found")},
         .sent = {{kGet, text<v1::GetNetworkRequest>("project_id: \"p-ctx\" id: \"net-9\"")}},
         .err = "network not found\n",
         .exitCode = 1},
        {.name = "progress line at verbosity 2",
         .args = {"-verbose", "2", "networks", "stop", "net-1"},
         .answers = {{kStop, text<v1::StopNetworkResponse>()}},
         .sent = {{kStop, text<v1::StopNetworkRequest>("project_id: \"p-ctx\" id: \"net-1\"")}},
         .err = verbose2Preamble("stopping network\n")},
        {.name = "an unknown command word",
         .args = {"networks", "restart", "net-1"},
         .err = "command not found: restart\nunknown command \"restart\"; did you mean \"start\"?\n" + kGroupUsage,
         .exitCode = 2},
        {.name = "help for a command shows its options",
         .args = {"networks", "create", "-h"},
         .out = kCreateUsage},
        {.name = "an undefined option",
         .args = {"networks", "list", "-prefix", "x"},
         .err = "flag provided but not defined: -prefix\n" + kListUsage,
         .exitCode = 2},
        {.name = "help for the group", .args = {"networks", "-help"}, .out = kGroupUsage},
    };
}

TEST(NetworksTest, Commands) {
    // A fatal GoogleTest assertion leaves only the function it stands in, so if one fails inside
    // runCase the loop still goes on to the remaining cases.
    for (const CommandCase& c : networkCases()) runCase(c);
}

}  // namespace
}  // namespace zarn::test
