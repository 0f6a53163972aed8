// The data-centers group (and its short word dc) against the recording
// server: the group's -data-center option, get as the default, list over
// every page, hosts and clusters, create with its checks in order, usage.
#include <gtest/gtest.h>

#include "e2e/both_formats.h"
#include "org/zarn/compute/v1/datacenter.pb.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// Runs the data-center commands from tables of cases and compares the requests they send, the text
// they print and the code they exit with. A row queues the server's answers by RPC name, lists the
// requests expected and gives the output for JSON and for YAML; runInBothFormats takes the rows
// one by one. The request builders parse text format, so a row passes just the value that varies.
// Constants here are initialised from top to bottom, so a string built from another has to stand
// below it.
const std::string kGet = rpcName("DataCenterService", "GetDataCenter");
const std::string kList = rpcName("DataCenterService", "ListDataCenters");
// Hosts and clusters stop with an error when neither the option nor the context names a data
// center, whereas get then still sends its request, with an empty id.
const std::string kHosts = rpcName("DataCenterService", "ListHosts");
const std::string kClusters = rpcName("DataCenterService", "ListClusters");
const std::string kCreate = rpcName("DataCenterService", "CreateDataCenter");

// Ends both the group usage and the usage of a single command, so a new command's help line is
// added here once.
const std::string kCommandLines =
    "  create\t\tcreate a data center\n"
    "  get\t\t\tget a single data center by NAME\n"
    "  list\t\t\tlist data centers\n"
    "  clusters\t\tlist clusters for a data center\n" +
    std::string(kGlobalOptions);

// Expected after the error for an unknown command word or a -data-center with no value, and as the
// output of -h. It says data-centers even where the row typed dc.
const std::string kGroupUsage =
    "data-centers group usage: \"zarnctl [global option...] data-centers [group option...] "
    "[<command> [command option...]]\"\n"
    "\ncommands:\n" +
    kCommandLines;

// Builds the usage of one command. The options text must end with a line break, because the one
// before "other commands:" then makes the blank line between the sections. The default empty text,
// used for hosts, leaves the options section empty.
std::string commandUsage(const std::string& command, const std::string& options = "") {
    return "data-centers " + command + " usage: \"zarnctl [global option...] data-centers " + command +
           " [command option...]\"\n"
           "\ncommand options:\n" +
           options + "\nother commands:\n" + kCommandLines;
}

// Options stand in alphabetical order. The default ba-ctx is the context's billing account, the
// same value the first create row expects in its request; region and controller show no default,
// and create refuses to go on without them.
const std::string kCreateOptions =
    "  -billing-account string\n"
    "    \tbilling account (default \"ba-ctx\")\n"
    "  -controller string\n"
    "    \tcontroller\n"
    "  -dry-run\n"
    "    \tprint the requests that would change something, and send none\n"
    "  -region string\n"
    "    \tregion\n";

// The server's reply, which the JSON and YAML below must match field by field, so a change is made
// in all three. The first create row gets it too, though it asks for my-dc: the id dc-ctx in its
// output shows that the answer is printed, not the request.
const std::string kDataCenterText =
    R"(id: "dc-ctx" region_id: "r-1" billing_account_id: "ba-ctx" supplier_name: "Acme"
       renewable_energy: true lng_lat { lat: 52.5 lng: 13.4 } create_by: "ann" one_frontend_id: "c-1")";
// Field names turn from snake case to camel case, region_id to regionId. Keys need not follow the
// order of the answer's text: in the hosts row, name is written first and printed last.
const std::string kDataCenterJson =
    R"({"id":"dc-ctx","regionId":"r-1","billingAccountId":"ba-ctx","supplierName":"Acme",)"
    R"("renewableEnergy":true,"lngLat":{"lat":52.5,"lng":13.4},"createBy":"ann","oneFrontendId":"c-1"})"
    "\n";
// Keys are sorted by name at each level, so their order differs from the JSON.
const std::string kDataCenterYaml =
    "billingAccountId: ba-ctx\n"
    "createBy: ann\n"
    "id: dc-ctx\n"
    "lngLat:\n"
    "    lat: 52.5\n"
    "    lng: 13.4\n"
    "oneFrontendId: c-1\n"
    "regionId: r-1\n"
    "renewableEnergy: true\n"
    "supplierName: Acme\n";

// The id is pasted between quotes, so it must hold no quote or backslash.
MessagePtr getRequest(const std::string& id) { return text<v1::GetDataCenterRequest>("id: \"" + id + "\""); }

// The token is the one from the answer before: empty first, then p2, then p3. The third answer
// carries no token and ends the listing; the first two pages do not end it, although their two
// entries are far below the 50 asked for.
MessagePtr listRequest(const std::string& token) {
    return text<v1::ListDataCentersRequest>("page_token: \"" + token + "\" page_size: 50");
}

// Holds what the two sending create rows share: NAME becomes the id, -region the region_id and
// -controller the one_frontend_id. The billing account varies, ba-ctx from the context or b-1 from
// the option.
MessagePtr createRequest(const std::string& billingAccount) {
    return text<v1::CreateDataCenterRequest>(
        R"(data_center { id: "my-dc" region_id: "r-1" one_frontend_id: "c-1" billing_account_id: ")" +
        billingAccount + "\" }");
}

// Together the rows fix where the data center comes from: the group option, before or after the
// command word, wins over the context, a NAME that differs from the option is refused, and list
// uses neither. Exit code 2 marks a wrongly built command line; a missing data center or a failed
// call gives 1.
TEST(DataCentersTest, ShowAndList) {
    // Designated initialisers have to follow the order in which FormatCase declares its members.
    // The row whose second page fails expects an error and no listing, even though dc-a had
    // already arrived. The row with h-1 also fixes number forms: 1500000 stays as it is in JSON
    // but becomes 1.5e+06 in YAML.
    const FormatCase cases[] = {
        {.name = "no command word gets the context's data center",
         .args = {"data-centers"},
         .answers = {reply(kGet, text<v1::DataCenter>(kDataCenterText))},
         .sent = {{kGet, getRequest("dc-ctx")}},
         .json = kDataCenterJson,
         .yaml = kDataCenterYaml,
         .progress = "requesting dc"},
        {.name = "dc without a data center anywhere sends an empty id",
         .args = {"dc"},
         .answers = {failure(kGet, grpc::StatusCode::INVALID_ARGUMENT, "id is required")},
         .sent = {{kGet, getRequest("")}},
         .err = "id is required\n",
         .progress = "requesting dc",
         .exitCode = 1,
         .context = contextWithoutIds()},
        {.name = "get refuses a NAME that differs from the group option",
         .args = {"dc", "-data-center", "dc-2", "get", "my-dc"},
         .err = "data center given twice: \"dc-2\" and \"my-dc\"\n",
         .exitCode = 2},
        {.name = "get reads the group option",
         .args = {"dc", "-data-center", "dc-2", "get"},
         .answers = {reply(kGet, text<v1::DataCenter>(R"(id: "dc-2" lng_lat {})"))},
         .sent = {{kGet, getRequest("dc-2")}},
         .json = R"({"id":"dc-2","lngLat":{}})" "\n",
         .yaml = "id: dc-2\nlngLat: {}\n",
         .progress = "requesting dc"},
        {.name = "list reads every page",
         .args = {"dc", "list"},
         .answers = {reply(kList, text<v1::ListDataCentersResponse>(
                                 R"(data_centers { id: "dc-a" } data_centers { id: "dc-b" } page_token: "p2")")),
                     reply(kList, text<v1::ListDataCentersResponse>(
                                 R"(data_centers { id: "dc-c" region_id: "r-1" } data_centers { id: "dc-d" }
                                    page_token: "p3" page_size: 50)")),
                     reply(kList, text<v1::ListDataCentersResponse>(R"(data_centers { id: "dc-e" })"))},
         .sent = {{kList, listRequest("")}, {kList, listRequest("p2")}, {kList, listRequest("p3")}},
         .json = R"({"dataCenters":[{"id":"dc-a"},{"id":"dc-b"},{"id":"dc-c","regionId":"r-1"},)"
                 R"({"id":"dc-d"},{"id":"dc-e"}]})" "\n",
         .yaml = "dataCenters:\n"
                 "    - id: dc-a\n"
                 "    - id: dc-b\n"
                 "    - id: dc-c\n"
                 "      regionId: r-1\n"
                 "    - id: dc-d\n"
                 "    - id: dc-e\n",
         .progress = "requesting data centers"},
        {.name = "list ignores the group option; a failing page abandons the listing",
         .args = {"data-centers", "-data-center", "dc-2", "list"},
         .answers = {reply(kList, text<v1::ListDataCentersResponse>(R"(data_centers { id: "dc-a" } page_token: "p2")")),
                     failure(kList, grpc::StatusCode::DEADLINE_EXCEEDED, "too slow")},
         .sent = {{kList, listRequest("")}, {kList, listRequest("p2")}},
         .err = "too slow\n",
         .progress = "requesting data centers",
         .exitCode = 1},
        {.name = "hosts of the data center named before the command word",
         .args = {"dc", "-data-center", "dc-2", "hosts"},
         .answers = {reply(kHosts, text<v1::ListHostsResponse>(
                                  R"(hosts { name: "h-1" machine_type: "m1" cpu_model: "EPYC"
                                             vcpu_per_cpu_thread: 2 create_time { seconds: 1704164645 }
                                             vm_count: 3 vcpu_free: 16 vcpu_used: 48
                                             memory_gib_free: 1500000 online: true }
                                     hosts { name: "h-2" })"))},
         .sent = {{kHosts, text<v1::ListHostsRequest>(R"(data_center_id: "dc-2")")}},
         .json = R"({"hosts":[{"machineType":"m1","cpuModel":"EPYC","vcpuPerCpuThread":2,)"
                 R"("createTime":"2024-01-02T03:04:05Z","vmCount":3,"vcpuFree":16,"vcpuUsed":48,)"
                 R"("memoryGibFree":1500000,"online":true,"name":"h-1"},{"name":"h-2"}]})" "\n",
         .yaml = "hosts:\n"
                 "    - cpuModel: EPYC\n"
                 "      createTime: \"2024-01-02T03:04:05Z\"\n"
                 "      machineType: m1\n"
                 "      memoryGibFree: 1.5e+06\n"
                 "      name: h-1\n"
                 "      online: true\n"
                 "      vcpuFree: 16\n"
                 "      vcpuPerCpuThread: 2\n"
                 "      vcpuUsed: 48\n"
                 "      vmCount: 3\n"
                 "    - name: h-2\n",
         .progress = "listing hosts"},
        {.name = "clusters of the context's data center",
         .args = {"dc", "clusters"},
         .answers = {reply(kClusters, text<v1::ListClustersResponse>(
                                     R"(clusters { machine_type: "m1" cpu_model: "EPYC"
                                                   vcpu_price_hr { value: "0.0125" }
                                                   memory_gib_price_hr { value: "0.002" } gpu_model: "A100"
                                                   gpu_model_pci_types: "nvidia-a100-sxm"
                                                   gpu_model_pci_types: "nvidia-a100-pcie"
                                                   min_vcpu_per_memory_gib: 0.25 max_vcpu_per_gpu: 16
                                                   host_count: 4 gpu_used: 8 })"))},
         .sent = {{kClusters, text<v1::ListClustersRequest>(R"(data_center_id: "dc-ctx")")}},
         .json = R"({"clusters":[{"machineType":"m1","cpuModel":"EPYC","vcpuPriceHr":{"value":"0.0125"},)"
                 R"("memoryGibPriceHr":{"value":"0.002"},"gpuModel":"A100",)"
                 R"("gpuModelPciTypes":["nvidia-a100-sxm","nvidia-a100-pcie"],"minVcpuPerMemoryGib":0.25,)"
                 R"("maxVcpuPerGpu":16,"hostCount":4,"gpuUsed":8}]})" "\n",
         .yaml = "clusters:\n"
                 "    - cpuModel: EPYC\n"
                 "      gpuModel: A100\n"
                 "      gpuModelPciTypes:\n"
                 "        - nvidia-a100-sxm\n"
                 "        - nvidia-a100-pcie\n"
                 "      gpuUsed: 8\n"
                 "      hostCount: 4\n"
                 "      machineType: m1\n"
                 "      maxVcpuPerGpu: 16\n"
                 "      memoryGibPriceHr:\n"
                 "        value: \"0.002\"\n"
                 "      minVcpuPerMemoryGib: 0.25\n"
                 "      vcpuPriceHr:\n"
                 "        value: \"0.0125\"\n",
         .progress = "listing clusters"},
        {.name = "hosts without a data center",
         .args = {"dc", "hosts"},
         .err = "data-center is a required argument\n",
         .exitCode = 1,
         .context = contextWithoutIds()},
        {.name = "clusters without a data center",
         .args = {"data-centers", "clusters"},
         .err = "data-center is a required argument\n",
         .exitCode = 1,
         .context = contextWithoutIds()},
        {.name = "the group option may follow the command word",
         .args = {"dc", "hosts", "-data-center", "dc-2"},
         .answers = {reply(kHosts, text<v1::ListHostsResponse>())},
         .sent = {{kHosts, text<v1::ListHostsRequest>(R"(data_center_id: "dc-2")")}},
         .json = "{\"hosts\":[]}\n",
         .yaml = "hosts: []\n",
         .progress = "listing hosts"},
        {.name = "an unknown option after the command word",
         .args = {"dc", "hosts", "-data-centre", "dc-2"},
         .err = "flag provided but not defined: -data-centre\ndid you mean \"-data-center\"?\n" + commandUsage("hosts"),
         .exitCode = 2},
        {.name = "an unknown command word",
         .args = {"dc", "delete", "x"},
         .err = "command not found: delete\n" + kGroupUsage,
         .exitCode = 2},
        {.name = "help on the group lists no group option",
         .args = {"data-centers", "-h"},
         .json = kGroupUsage,
         .yaml = kGroupUsage},
        {.name = "a malformed group option",
         .args = {"dc", "-data-center"},
         .err = "flag needs an argument: -data-center\n" + kGroupUsage,
         .exitCode = 2},
    };
    // A row carries both outputs, so a change to what a command prints has to be made in json and
    // yaml alike.
    for (const FormatCase& c : cases) runInBothFormats(c);
}

// The order of the checks shows because rows leave several things wrong at once. My_DC alone lacks
// a region and a controller and has a bad format, yet the region is reported; with a region given
// the controller is reported, still ahead of the format.
TEST(DataCentersTest, Create) {
    // Allows 1 to 63 characters: a small letter, then optionally up to 61 small letters, digits or
    // hyphens and a closing letter or digit. my-dc fits as m, y-d and c, while My_DC already fails
    // at its capital M. The pattern is not run here, only expected in the message.
    const std::string kPattern = "^[a-z]([a-z0-9-]{0,61}[a-z0-9])?$";
    // The second row mixes spellings, -billing-account=b-1 with an equals sign and --region with
    // two dashes, and expects them to be read alike. In the row with an option after NAME, the
    // complaint about the controller proves that -region was read, since the region is checked
    // earlier.
    const FormatCase cases[] = {
        {.name = "create with the context's billing account",
         .args = {"dc", "create", "-region", "r-1", "-controller", "c-1", "my-dc"},
         .answers = {reply(kCreate, text<v1::DataCenter>(kDataCenterText))},
         .sent = {{kCreate, createRequest("ba-ctx")}},
         .json = kDataCenterJson,
         .yaml = kDataCenterYaml,
         .progress = "creating data center"},
        {.name = "create with a billing account of its own; the service refuses",
         .args = {"data-centers", "create", "-billing-account=b-1", "--region", "r-1", "-controller", "c-1",
                  "my-dc"},
         .answers = {failure(kCreate, grpc::StatusCode::ALREADY_EXISTS, "data center my-dc exists")},
         .sent = {{kCreate, createRequest("b-1")}},
         .err = "data center my-dc exists\n",
         .progress = "creating data center",
         .exitCode = 1},
        {.name = "create needs NAME first",
         .args = {"dc", "create", "-region", "r-1"},
         .err = "a NAME is required for the create command\n",
         .exitCode = 1},
        {.name = "then a region, before the name's format",
         .args = {"dc", "create", "My_DC"},
         .err = "a region argument is required for the create command\n",
         .exitCode = 1},
        {.name = "then a billing account",
         .args = {"dc", "create", "-region", "r-1", "-controller", "c-1", "My_DC"},
         .err = "no billing account has been selected\n",
         .exitCode = 1,
         .context = contextWithoutIds()},
        {.name = "then a controller",
         .args = {"dc", "create", "-region", "r-1", "My_DC"},
         .err = "a controller argument is rquired for the create command\n",
         .exitCode = 1},
        {.name = "the name's format last",
         .args = {"dc", "create", "-region", "r-1", "-controller", "c-1", "-billing-account", "b-1", "My_DC"},
         .err = "NAME must be in resource id format: " + kPattern + "\n",
         .exitCode = 1},
        {.name = "an option after NAME is read (the region is given: the controller is missing next)",
         .args = {"dc", "create", "my-dc", "-region", "r-1"},
         .err = "a controller argument is rquired for the create command\n",
         .exitCode = 1},
        {.name = "help on create lists its options with the context's default",
         .args = {"dc", "create", "-help"},
         .json = commandUsage("create", kCreateOptions),
         .yaml = commandUsage("create", kCreateOptions)},
    };
    for (const FormatCase& c : cases) runInBothFormats(c);
}

}  // namespace
}  // namespace zarn::test
