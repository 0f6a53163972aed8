// The search group against the recording server: the machine-type search with
// its listing records and price rules, the images, regions and data-centers
// words, the group options before the word, and the usage.
#include <gtest/gtest.h>

#include "e2e/command_cases.h"
#include "org/zarn/compute/v1/region.pb.h"
#include "org/zarn/compute/v1/vm.pb.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// The empty class gives these tests a suite name of their own. GoogleTest builds a new fixture
// object for each test, and the tests below count the server's calls from 0.
class SearchTest : public CommandTest {};

// The call behind a search that has no command word after its options.
const std::string kMachineTypes = vmMethod("ListVMMachineTypes");

// Callers pass a mutable_ accessor, which creates the price inside its message, so a price of "0"
// is present and differs from one that was not set. The value stays text, which keeps "0", "0.00"
// and "1e3" apart.
void price(google::type::Decimal* decimal, const std::string& value) { decimal->set_value(value); }

// Three offers: one without a GPU ("0"), one whose GPU price is "0.00", one
// with no GPU price at all but a total.
v1::ListVMMachineTypesResponse threeOffers() {
    v1::ListVMMachineTypesResponse answer;
    // The sizes in the listings come from this echoed request, not from the offers: all three
    // expected listings show 2 vcpus, 4 GiB of memory and 50 GiB of storage, though no offer sets
    // them.
    auto& asked = *answer.mutable_request();
    asked.set_vcpu(2);
    asked.set_memory_gib(4);
    asked.set_gpu(-1);  // shown as its unsigned 32-bit reading
    asked.set_storage_gib(50);
    asked.set_page_size(100);
    // Figures about the answer as a whole, which the expected listings leave out. The 9 differs
    // from the 3 on the first offer so that a mix-up of the two counts would show.
    answer.set_max_vcpu(64);
    answer.set_count_vm_available(9);
    answer.add_cpumodels()->set_name("EPYC");
    answer.add_datacenters()->set_id("dc1");

    // The prices agree with the sizes asked for: 2 x 0.0145 = 0.029, 4 x 0.002 = 0.008 and 50 x
    // 0.0001 = 0.005, which add up to 0.042. The id and the renewable energy flag are set but must
    // not appear in the listing.
    auto& cpuOnly = *answer.add_hostconfigs();
    cpuOnly.set_id("host-1");
    cpuOnly.set_cpu_model("EPYC");
    cpuOnly.set_data_center_id("dc1");
    price(cpuOnly.mutable_vcpu_price_hr(), "0.0145");
    price(cpuOnly.mutable_total_vcpu_price_hr(), "0.029");
    price(cpuOnly.mutable_memory_gib_price_hr(), "0.002");
    price(cpuOnly.mutable_total_memory_price_hr(), "0.008");
    // A GPU price of exactly "0" is dropped from the listing, and so is the total beside it.
    price(cpuOnly.mutable_gpu_price_hr(), "0");
    price(cpuOnly.mutable_total_gpu_price_hr(), "0");
    price(cpuOnly.mutable_storage_gib_price_hr(), "0.0001");
    price(cpuOnly.mutable_total_storage_price_hr(), "0.005");
    price(cpuOnly.mutable_total_price_hr(), "0.042");
    cpuOnly.set_count_vm_available(3);
    cpuOnly.set_machine_type("m.small");
    cpuOnly.set_renewable_energy(true);

    auto& zeroGpu = *answer.add_hostconfigs();
    zeroGpu.set_gpu_model("A100");
    // Equal to zero as a number but not the text "0", so both GPU prices must be printed, with
    // their two decimals.
    price(zeroGpu.mutable_gpu_price_hr(), "0.00");
    price(zeroGpu.mutable_total_gpu_price_hr(), "0.00");
    // Must be printed as it came, not rewritten as 1000.
    price(zeroGpu.mutable_total_price_hr(), "1e3");

    auto& noGpuPrice = *answer.add_hostconfigs();
    noGpuPrice.set_machine_type("m.gpu");
    // A total without a unit price: totalGpuPriceHr is printed and gpuPriceHr stays out. The
    // overall price is not set either, and must not turn into a zero.
    price(noGpuPrice.mutable_total_gpu_price_hr(), "1.5");
    return answer;
}

// Compared as exact text, so the order of keys counts, as with gpus before gpuModel. The -1 GPUs
// of the request read as 4294967295, which is 2^32 - 1. The line end is a separate ordinary
// literal because a raw string would hold a backslash and an n instead.
const std::string kOffersJson =
    R"([{"countVmAvailable":3,"cpuModel":"EPYC","dataCenterId":"dc1","gpus":4294967295,"machineType":"m.small",)"
    R"("memoryGib":4,"memoryGibPriceHr":"0.002","storageGib":50,"storageGibPriceHr":"0.0001",)"
    R"("totalMemoryPriceHr":"0.008","totalPriceHr":"0.042","totalStoragePriceHr":"0.005",)"
    R"("totalVcpuPriceHr":"0.029","vcpuPriceHr":"0.0145","vcpus":2},)"
    R"({"gpus":4294967295,"gpuModel":"A100","gpuPriceHr":"0.00","memoryGib":4,"storageGib":50,)"
    R"("totalGpuPriceHr":"0.00","totalPriceHr":"1e3","vcpus":2},)"
    R"({"gpus":4294967295,"machineType":"m.gpu","memoryGib":4,"storageGib":50,"totalGpuPriceHr":"1.5","vcpus":2}])" "\n";

// The same listings with the same key order as kOffersJson, so a change to one needs the same
// change in the other. Prices are quoted because a bare 0.00 or 0.002 would be read by YAML as a
// number.
const std::string kOffersYaml =
    "- countVmAvailable: 3\n"
    "  cpuModel: EPYC\n"
    "  dataCenterId: dc1\n"
    "  gpus: 4294967295\n"
    "  machineType: m.small\n"
    "  memoryGib: 4\n"
    "  memoryGibPriceHr: \"0.002\"\n"
    "  storageGib: 50\n"
    "  storageGibPriceHr: \"0.0001\"\n"
    "  totalMemoryPriceHr: \"0.008\"\n"
    "  totalPriceHr: \"0.042\"\n"
    "  totalStoragePriceHr: \"0.005\"\n"
    "  totalVcpuPriceHr: \"0.029\"\n"
    "  vcpuPriceHr: \"0.0145\"\n"
    "  vcpus: 2\n"
    "- gpus: 4294967295\n"
    "  gpuModel: A100\n"
    "  gpuPriceHr: \"0.00\"\n"
    "  memoryGib: 4\n"
    "  storageGib: 50\n"
    "  totalGpuPriceHr: \"0.00\"\n"
    "  totalPriceHr: \"1e3\"\n"
    "  vcpus: 2\n"
    "- gpus: 4294967295\n"
    "  machineType: m.gpu\n"
    "  memoryGib: 4\n"
    "  storageGib: 50\n"
    "  totalGpuPriceHr: \"1.5\"\n"
    "  vcpus: 2\n";

TEST_F(SearchTest, MachineTypesPrintOneListingPerHostConfig) {
    // One answer for each of the two runs below.
    server.reply(kMachineTypes, threeOffers());
    server.reply(kMachineTypes, threeOffers());

    RunResult yaml = run({"search", "--vcpus", "2", "--mem", "4", "--gpus", "-1"});
    EXPECT_EQ(yaml.exitCode, 0) << describe(yaml);
    EXPECT_EQ(yaml.out, kOffersYaml);
    EXPECT_EQ(yaml.err, "");

    // The first run wrote options with two dashes and a separate value, this one uses one dash and
    // an equals sign. Both must lead to the same request.
    RunResult json = run({"-json", "-verbose=2", "search", "-vcpus=2", "-mem=4", "-gpus=-1"});
    EXPECT_EQ(json.exitCode, 0) << describe(json);
    EXPECT_EQ(json.out, kOffersJson);
    EXPECT_EQ(json.err, dispatcherLines("searching for available compute\n"));

    // Up to 100 offers in every region: the context's region is not a default.
    v1::ListVMMachineTypesRequest wanted;
    wanted.set_page_size(100);
    wanted.set_vcpu(2);
    wanted.set_memory_gib(4);
    // The request carries the signed -1. The large unsigned number belongs to the printed listing
    // alone.
    wanted.set_gpu(-1);
    expectRequest(server, 0, kMachineTypes, wanted);
    expectRequest(server, 1, kMachineTypes, wanted);
}

TEST_F(SearchTest, MachineTypeRequestsAndSparseAnswers) {
    struct Case {
        std::vector<std::string> args;
        // Adds a row's own fields to a request that already has the page size of 100, so a row
        // names just what its options change.
        std::function<void(v1::ListVMMachineTypesRequest&)> request;
        v1::ListVMMachineTypesResponse reply;
        std::string json;
        std::string yaml;
    };
    v1::ListVMMachineTypesResponse withoutRequest;
    withoutRequest.add_hostconfigs()->set_machine_type("m.tiny");
    v1::ListVMMachineTypesResponse zeroSizes = withoutRequest;
    // Touching the nested request makes it present with all its sizes zero, unlike withoutRequest,
    // which has none. Both must print the same listing.
    zeroSizes.mutable_request()->set_vcpu(0);

    // Negative sizes are sent as given, and 0x2 is read as hexadecimal 2. With --gpus 0 the
    // expected request leaves gpu untouched.
    const Case cases[] = {
        // gpu stays unset without -gpus; the region filter is sent when given.
        {{"--region", "r1", "--vcpus", "1", "--mem", "2"},
         [](auto& r) {
             r.set_region_id("r1");
             r.set_vcpu(1);
             r.set_memory_gib(2);
         },
         v1::ListVMMachineTypesResponse(), "[]\n", "[]\n"},
        // An answer without its request: the four sizes are zero and left out.
        {{"--vcpus", "-3", "--mem", "-4", "--gpus", "0x2"},
         [](auto& r) {
             r.set_vcpu(-3);
             r.set_memory_gib(-4);
             r.set_gpu(2);
         },
         withoutRequest, R"([{"machineType":"m.tiny"}])" "\n", "- machineType: m.tiny\n"},
        {{"--vcpus", "1", "--mem", "1", "--gpus", "0"},
         [](auto& r) {
             r.set_vcpu(1);
             r.set_memory_gib(1);
         },
         zeroSizes, R"([{"machineType":"m.tiny"}])" "\n", "- machineType: m.tiny\n"},
    };
    // The server's record grows over the whole loop, so the index of a row's first call moves on
    // by two: 0, 2, then 4.
    std::size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        server.reply(kMachineTypes, c.reply);
        server.reply(kMachineTypes, c.reply);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "search");
        RunResult yaml = run(args);
        EXPECT_EQ(yaml.exitCode, 0) << describe(yaml);
        EXPECT_EQ(yaml.out, c.yaml);
        RunResult json = runWith({"-json"}, args);
        EXPECT_EQ(json.out, c.json);

        v1::ListVMMachineTypesRequest wanted;
        wanted.set_page_size(100);
        c.request(wanted);
        // An ASSERT, because the checks below look up calls by index and make sense only when both
        // have been recorded.
        ASSERT_EQ(server.callCount(), calls + 2);
        expectRequest(server, calls, kMachineTypes, wanted);
        expectRequest(server, calls + 1, kMachineTypes, wanted);
        calls += 2;
    }
}

TEST_F(SearchTest, ImagesRegionsAndDataCenters) {
    struct Case {
        std::vector<std::string> args;  // after "search"
        std::string method;
        // Requests and answers are held by pointer because the rows use different message types in
        // one array.
        MessagePtr request;
        MessagePtr reply;
        std::string progress;
        std::string json;
        std::string yaml;
    };
    // JSON and YAML order their keys differently: the image has id before displayName in JSON, but
    // displayName before id in YAML. The regions row passes --region r1 and still expects an empty
    // request, while data-centers sends that region as a filter.
    const Case cases[] = {
        // Group options other than region do nothing here.
        {{"--vcpus", "2", "images"}, vmMethod("ListPublicVMImages"),
         message<v1::ListPublicVMImagesRequest>(),
         message<v1::ListPublicVMImagesResponse>([](auto& r) {
             auto& image = *r.add_images();
             image.set_id("ubuntu-22");
             image.set_display_name("Ubuntu 22.04");
             image.set_size_gib(10);
         }),
         "requesting image list", R"({"images":[{"id":"ubuntu-22","displayName":"Ubuntu 22.04","sizeGib":10}]})" "\n",
         "images:\n    - displayName: Ubuntu 22.04\n      id: ubuntu-22\n      sizeGib: 10\n"},
        {{"--region", "r1", "regions"}, rpcName("RegionService", "ListRegions"), message<v1::ListRegionsRequest>(),
         message<v1::ListRegionsResponse>([](auto& r) {
             auto& region = *r.add_regions();
             region.set_id("r1");
             region.set_name("Region One");
         }),
         "requesting region list", R"({"regions":[{"id":"r1","name":"Region One"}]})" "\n",
         "regions:\n    - id: r1\n      name: Region One\n"},
        {{"--region", "r1", "data-centers"}, vmMethod("ListVMDataCenters"),
         message<v1::ListVMDataCentersRequest>([](auto& r) { r.add_region_id("r1"); }),
         message<v1::ListVMDataCentersResponse>([](auto& r) {
             auto& dc = *r.add_data_centers();
             dc.set_id("dc1");
             dc.set_region_id("r1");
             dc.set_supplier_name("Green Hosting");
             dc.set_renewable_energy(true);
         }),
         "requesting data centers",
         R"({"dataCenters":[{"id":"dc1","regionId":"r1","supplierName":"Green Hosting","renewableEnergy":true}]})" "\n",
         "dataCenters:\n    - id: dc1\n      regionId: r1\n      renewableEnergy: true\n      supplierName: Green Hosting\n"},
        // Without a region every data center is asked for.
        {{"data-centers"}, vmMethod("ListVMDataCenters"), message<v1::ListVMDataCentersRequest>(),
         message<v1::ListVMDataCentersResponse>(), "requesting data centers", "{\"dataCenters\":[]}\n",
         "dataCenters: []\n"},
    };
    std::size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        server.reply(c.method, *c.reply);
        server.reply(c.method, *c.reply);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "search");

        RunResult yaml = run(args);
        EXPECT_EQ(yaml.exitCode, 0) << describe(yaml);
        EXPECT_EQ(yaml.out, c.yaml);
        // Without -verbose the progress text must stay away from standard error. The JSON run
        // below turns it on and expects it.
        EXPECT_EQ(yaml.err, "");

        RunResult json = runWith({"-json", "-verbose=2"}, args);
        EXPECT_EQ(json.exitCode, 0) << describe(json);
        EXPECT_EQ(json.out, c.json);
        EXPECT_EQ(json.err, dispatcherLines(c.progress + "\n"));

        ASSERT_EQ(server.callCount(), calls + 2);
        expectRequest(server, calls, c.method, *c.request);
        expectRequest(server, calls + 1, c.method, *c.request);
        calls += 2;
    }
}

// Bad sizes end with exit code 1 and a single line, without the usage text that a malformed option
// brings.
TEST_F(SearchTest, ChecksStopTheSearchBeforeAnyCall) {
    struct Case {
        std::vector<std::string> args;  // after "search"
        std::string message;
    };
    // The rows also fix the order of the checks: with both sizes missing vcpus is named, and a
    // vcpus out of range is reported before the missing mem. The limits are those of 32 bits:
    // 2147483648 is one above the largest signed value and -2147483649 one below the smallest. The
    // 4294967296 for gpus is 2^32, which cut to 32 bits would silently become 0.
    const Case cases[] = {
        {{}, "vcpus is a required argument"},
        {{"--mem", "4"}, "vcpus is a required argument"},
        {{"--vcpus", "2"}, "mem is a required argument"},
        {{"--vcpus", "2147483648"}, "vcpus is out of range: 2147483648"},
        {{"--vcpus", "2", "--mem", "-2147483649"}, "mem is out of range: -2147483649"},
        {{"--vcpus", "2", "--mem", "4", "--gpus", "4294967296"}, "gpus is out of range: 4294967296"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "search");
        RunResult result = run(args);
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.err, c.message + "\n") << ::testing::PrintToString(args);
        EXPECT_EQ(result.out, "");
    }
    // Stands after the loop, so it covers all the rows at once.
    server.expectNoCalls();
}

TEST_F(SearchTest, FailedCallPrintsTheStatusMessageAlone) {
    // The status code must not show in the output: the error text is the server's message and a
    // line end, nothing more.
    server.fail(rpcName("RegionService", "ListRegions"), grpc::StatusCode::INTERNAL, "regions are resting");
    RunResult result = run({"search", "regions"});
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "regions are resting\n");
    EXPECT_EQ(result.out, "");
}

// Stops before the global options, so the tests cut the real output with beforeGlobalOptions
// before comparing. The group usage of the projects tests includes them instead.
const std::string kSearchUsage =
    "search group usage: \"zarnctl [global option...] search [command|group option...]\"\n"
    "\nSearch for compute resources with \"zarnctl search\"\n"
    "\ngroup options:\n"
    "  -gpus int\n    \tnumber of gpus\n"
    "  -mem int\n    \tmemory in gb\n"
    "  -region string\n    \tfilter to a region\n"
    "  -vcpus int\n    \tnumber of vcpus\n"
    "\ncommands:\n"
    "  images\tlist available operating system images\n"
    "  regions\tlist available regions\n"
    "  data-centers\tlist available data centers\n";

TEST_F(SearchTest, UsageOnUnknownWordHelpAndBadOption) {
    // An unknown word: the usage alone, no "command not found:" line.
    RunResult unknown = run({"search", "--vcpus", "2", "foo"});
    // The run gave no --mem, yet that is not what it reports: the unknown word is refused before
    // the sizes are checked.
    EXPECT_EQ(unknown.exitCode, 2) << describe(unknown);
    EXPECT_EQ(beforeGlobalOptions(unknown.err), kSearchUsage);
    EXPECT_EQ(unknown.out, "");

    RunResult help = run({"search", "-h"});
    EXPECT_EQ(help.exitCode, 0) << describe(help);
    EXPECT_EQ(beforeGlobalOptions(help.out), kSearchUsage);
    EXPECT_EQ(help.err, "");

    // A value that is no number fails while options are read, which gives exit code 2 and the
    // usage. A number out of range passes that stage and ends with 1.
    RunResult bad = run({"search", "--vcpus", "two"});
    EXPECT_EQ(bad.exitCode, 2) << describe(bad);
    EXPECT_EQ(beforeGlobalOptions(bad.err), "invalid value \"two\" for flag -vcpus: parse error\n" + kSearchUsage);
    server.expectNoCalls();
}

}  // namespace
}  // namespace zarn::test
