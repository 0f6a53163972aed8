// The virtual-machines group (`vm`) against the recording server: the request
// each command sends, what it prints in YAML and JSON, its progress line, the
// checks that stop it before any call, and create with its local files.
#include <gtest/gtest.h>

#include "e2e/command_cases.h"
#include "org/zarn/compute/v1/vm.pb.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// Drives the built command through a table of argument lists and compares its exit code, both
// output streams and the calls the server recorded with exact expected values. The fixture adds
// nothing to CommandTest and only gives these tests a suite of their own; the tests reach the
// server and the temporary home through the base. A test first queues a reply or a failure for a
// method, then runs the command, then looks up the recorded request by its index, so the counts
// rely on a recording that starts empty in each test.
class VmTest : public CommandTest {};

// Three machines: every shown field, a private image only, nothing but an id.
v1::ListVMsResponse threeMachines() {
    // The same answer serves the list case whole and the get case through its first machine, so a
    // change to the first machine must be carried into both kFullJson and kFullYaml.
    v1::ListVMsResponse answer;
    v1::VM& full = *answer.add_vms();
    full.set_id("m1");
    full.set_region_id("r1");
    // The region name, the data center, the price and the one_state value are filled in although
    // kFullJson and kFullYaml lack them. As the output is compared whole, the test fails if one of
    // them starts to show.
    full.set_region_name("Region One");
    full.set_datacenter_id("dc1");
    full.set_external_ip_address("1.2.3.4");
    full.set_internal_ip_address("10.0.0.2");
    full.set_vcpus(2);
    full.set_memory(4);
    full.set_gpu_model("A100");
    full.set_gpu_quantity(1);
    full.set_active_state("running");
    full.set_init_state("done");
    full.set_public_image_id("ubuntu");
    // With both image ids set the expected image is "ubuntu", so the public one wins. The second
    // machine has only a private image and shows "snap-1", which covers the fallback.
    full.set_private_image_id("mine");
    full.set_price_hr(0.5f);
    full.set_one_state("ACTIVE");
    v1::VM& privateOnly = *answer.add_vms();
    privateOnly.set_id("m2");
    privateOnly.set_private_image_id("snap-1");
    privateOnly.set_init_state("<pending> & more");
    // Fields without a value are left out of a record, so this machine prints as {"id":"m3"} and
    // not with empty strings and zeros.
    answer.add_vms()->set_id("m3");
    return answer;
}

// There is no line feed at the end, because the text is used both as an element inside the list's
// brackets and as a whole answer, where the case adds the line feed itself.
const std::string kFullJson =
    R"({"id":"m1","region":"r1","externalIP":"1.2.3.4","internalIP":"10.0.0.2","vcpus":2,"memoryGb":4,)"
    R"("gpuClass":"A100","gpuCount":1,"activeState":"running","initState":"done","image":"ubuntu"})";
// The keys keep the order of the JSON record. The final line feed is part of the text, and
// listItem counts on it.
const std::string kFullYaml =
    "id: m1\nregion: r1\nexternalIP: 1.2.3.4\ninternalIP: 10.0.0.2\nvcpus: 2\nmemoryGb: 4\ngpuClass: A100\n"
    "gpuCount: 1\nactiveState: running\ninitState: done\nimage: ubuntu\n";

std::string listItem(const std::string& yamlRecord) {
    // A record as an item of a top-level list: "- " before the first key,
    // two spaces before the others.
    std::string out = "- ";
    for (std::size_t i = 0; i < yamlRecord.size(); ++i) {
        out += yamlRecord[i];
        // The length check keeps the last line feed from being followed by a stray indent: "id:
        // m1\nregion: r1\n" becomes "- id: m1\n  region: r1\n", ready for the next item to be
        // appended.
        if (yamlRecord[i] == '\n' && i + 1 < yamlRecord.size()) out += "  ";
    }
    return out;
}

// Every command but create: the request, the answer in both formats, the progress line.
TEST_F(VmTest, EachCommandSendsItsRequestAndPrintsTheAnswer) {
    // The request and the reply are held by pointer because every method has message types of its
    // own and one table has to hold them all. The progress text is given without its line feed;
    // json and yaml include theirs.
    struct Case {
        std::vector<std::string> args;
        std::string method;
        MessagePtr request;
        MessagePtr reply;
        std::string progress;
        std::string json;
        std::string yaml;
    };
    // The rows also vary how the words are typed: both names of the group, one or two dashes,
    // "--project p2" and "--project=p3", and options before or after the machine's ID. A row that
    // is simplified may take the only use of such a form with it.
    const Case cases[] = {
        // No command word runs list for the context's project; an empty answer is an empty list.
        {{"vm"}, "ListVMs", message<v1::ListVMsRequest>([](auto& r) { r.set_project_id("p1"); }),
         message<v1::ListVMsResponse>(), "listing virtual machines", "[]\n", "[]\n"},
        {{"virtual-machines", "list", "--project", "p2"}, "ListVMs",
         message<v1::ListVMsRequest>([](auto& r) { r.set_project_id("p2"); }),
         std::make_shared<v1::ListVMsResponse>(threeMachines()), "listing virtual machines",
         "[" + kFullJson + R"(,{"id":"m2","initState":"\u003cpending\u003e \u0026 more","image":"snap-1"},{"id":"m3"}])" "\n",
         listItem(kFullYaml) + "- id: m2\n  initState: <pending> & more\n  image: snap-1\n- id: m3\n"},
        {{"vm", "get", "m1"}, "GetVM",
         message<v1::GetVMRequest>([](auto& r) {
             // The command line names no project here, so "p1" has to come from the test context.
             // Rows that pass a project expect that one instead.
             r.set_project_id("p1");
             r.set_id("m1");
         }),
         message<v1::GetVMResponse>([](auto& r) { *r.mutable_vm() = threeMachines().vms(0); }),
         "getting virtual machine", kFullJson + "\n", kFullYaml},
        // describe prints the machine itself, every field the service sent.
        {{"vm", "describe", "m1", "-project", "p2"}, "GetVM",
         message<v1::GetVMRequest>([](auto& r) {
             r.set_project_id("p2");
             r.set_id("m1");
         }),
         message<v1::GetVMResponse>([](auto& r) {
             r.mutable_vm()->set_id("m1");
             // The machine type and the metadata are missing from the short record that get
             // prints, so they show that describe takes another path to the output. The key order
             // differs as well: JSON puts machineType before id, while YAML has the keys in
             // alphabetical order.
             r.mutable_vm()->set_machine_type("std-a1");
             (*r.mutable_vm()->mutable_metadata())["role"] = "db";
         }),
         "getting virtual machine", R"({"machineType":"std-a1","id":"m1","metadata":{"role":"db"}})" "\n",
         "id: m1\nmachineType: std-a1\nmetadata:\n    role: db\n"},
        {{"vm", "start", "m1"}, "StartVM",
         message<v1::StartVMRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_id("m1");
         }),
         message<v1::StartVMResponse>(), "starting virtual machine", "{}\n", "{}\n"},
        {{"vm", "stop", "--project=p3", "m1"}, "StopVM",
         message<v1::StopVMRequest>([](auto& r) {
             r.set_project_id("p3");
             r.set_id("m1");
         }),
         message<v1::StopVMResponse>(), "stopping virtual machine", "{}\n", "{}\n"},
        {{"vm", "reset", "m1"}, "RebootVM",
         message<v1::RebootVMRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_id("m1");
         }),
         message<v1::RebootVMResponse>(), "resetting virtual machine", "{}\n", "{}\n"},
        {{"vm", "delete", "m1"}, "TerminateVM",
         message<v1::TerminateVMRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_id("m1");
         }),
         message<v1::TerminateVMResponse>(), "deleting virtual machine", "{}\n", "{}\n"},
        // The largest unsigned 32-bit value still fits.
        {{"vm", "resize", "--vcpus", "4294967295", "--memoryGib", "0x10", "m1"}, "ResizeVM",
         message<v1::ResizeVMRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_id("m1");
             r.set_vcpus(4294967295u);
             // The option was typed as 0x10, and 1 * 16 + 0 = 16, so integer options accept a
             // hexadecimal prefix.
             r.set_memory_gib(16);
         }),
         message<v1::ResizeVMResponse>([](auto& r) {
             r.mutable_vm()->set_id("m1");
             // The answer says 8 where the request asked for 4294967295, so the output can only
             // match if it is printed from the answer and not from the options.
             r.mutable_vm()->set_vcpus(8);
         }),
         "resizing virtual machine", R"({"vm":{"id":"m1","vcpus":8}})" "\n", "vm:\n    id: m1\n    vcpus: 8\n"},
        // Without options resize sends zeros and lets the service decide.
        {{"vm", "resize", "m1"}, "ResizeVM",
         message<v1::ResizeVMRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_id("m1");
         }),
         message<v1::ResizeVMResponse>(), "resizing virtual machine", "{}\n", "{}\n"},
        {{"vm", "list-disks", "m1"}, "ListVMDisks",
         message<v1::ListVMDisksRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_id("m1");
         }),
         message<v1::ListVMDisksResponse>([](auto& r) {
             auto& disk = *r.add_disks();
             disk.set_id("d1");
             disk.set_size_gib(20);
             // An enum value is expected under its full name in both formats, not as its number.
             disk.set_disk_type(v1::Disk::DISK_TYPE_BOOT);
         }),
         "listing vm disks", R"({"disks":[{"id":"d1","sizeGib":20,"diskType":"DISK_TYPE_BOOT"}]})" "\n",
         "disks:\n    - diskType: DISK_TYPE_BOOT\n      id: d1\n      sizeGib: 20\n"},
        // Only a zero size is refused: a negative one is sent.
        {{"vm", "resize-disk", "--disk", "d1", "--size", "-5", "m1"}, "ResizeVMDisk",
         message<v1::ResizeVMDiskRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_id("m1");
             r.set_disk_id("d1");
             r.set_size_gib(-5);
         }),
         message<v1::ResizeVMDiskResponse>(), "resizing virtual machine disk", "{}\n", "{}\n"},
        {{"vm", "save-image", "--vm", "m1", "img1"}, "CreatePrivateVMImage",
         message<v1::CreatePrivateVMImageRequest>([](auto& r) {
             r.set_project_id("p1");
             // The two ids come from different places: the machine from the -vm option and the new
             // image from the plain argument. Swapping them would save under the wrong name.
             r.set_vm_id("m1");
             r.set_id("img1");
         }),
         message<v1::CreatePrivateVMImageResponse>([](auto& r) {
             r.mutable_image()->set_id("img1");
             r.mutable_image()->set_size_gib(10);
         }),
         "saving disk image", R"({"image":{"id":"img1","sizeGib":10}})" "\n", "image:\n    id: img1\n    sizeGib: 10\n"},
        {{"vm", "list-images"}, "ListPrivateVMImages",
         message<v1::ListPrivateVMImagesRequest>([](auto& r) {
             r.set_project_id("p1");
             // Page 1 and size 10 were not typed. They are the option defaults that the help text
             // of list-images shows, and they are sent explicitly instead of being left at zero.
             r.set_page_number(1);
             r.set_page_size(10);
         }),
         message<v1::ListPrivateVMImagesResponse>([](auto& r) {
             r.add_images()->set_id("img1");
             // The counts show because they are not zero. The next list-images row gets an empty
             // answer and prints only the empty images list, so an empty list is kept there while
             // zero counts are dropped.
             r.set_total_count(1);
             r.set_page_number(1);
             r.set_page_size(10);
         }),
         "listing virtual machine images",
         R"({"images":[{"id":"img1"}],"totalCount":1,"pageNumber":1,"pageSize":10})" "\n",
         "images:\n    - id: img1\npageNumber: 1\npageSize: 10\ntotalCount: 1\n"},
        // A negative page size that fits its field is sent as given.
        {{"vm", "list-images", "--page-number", "3", "--page-size", "-1"}, "ListPrivateVMImages",
         message<v1::ListPrivateVMImagesRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_page_number(3);
             r.set_page_size(-1);
         }),
         message<v1::ListPrivateVMImagesResponse>(), "listing virtual machine images", "{\"images\":[]}\n",
         "images: []\n"},
        {{"vm", "delete-image", "img1"}, "DeletePrivateVMImage",
         message<v1::DeletePrivateVMImageRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_id("img1");
         }),
         message<v1::DeletePrivateVMImageResponse>(), "deleting disk image", "{}\n", "{}\n"},
    };
    // The recording is not cleared between rows, so this holds the index of the row's first call.
    // With two calls a row, the third row looks at calls 4 and 5.
    std::size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const std::string method = vmMethod(c.method);
        // One reply is queued for each of the two runs below, the YAML one and the JSON one.
        server.reply(method, *c.reply);
        server.reply(method, *c.reply);

        // YAML is the format without any global option, and at the default verbosity a successful
        // command writes nothing to standard error.
        RunResult yaml = run(c.args);
        EXPECT_EQ(yaml.exitCode, 0) << describe(yaml);
        EXPECT_EQ(yaml.out, c.yaml);
        EXPECT_EQ(yaml.err, "");

        // Global options go before the group's name, hence runWith. Verbosity 2 brings out the
        // progress line, and it goes to standard error so that standard output stays parseable
        // JSON.
        RunResult json = runWith({"-json", "-verbose=2"}, c.args);
        EXPECT_EQ(json.exitCode, 0) << describe(json);
        EXPECT_EQ(json.out, c.json);
        EXPECT_EQ(json.err, dispatcherLines(c.progress + "\n"));

        // This has to stop the test and not just report: the lines below index into the recording,
        // and after a missing or extra call every later row would be compared with the wrong
        // request.
        ASSERT_EQ(server.callCount(), calls + 2);
        expectRequest(server, calls, method, *c.request);
        expectRequest(server, calls + 1, method, *c.request);
        calls += 2;
    }
}

TEST_F(VmTest, GetWithoutAMachineInTheAnswerIsAnError) {
    // The call itself succeeds, but the vm field is unset, which protobuf can tell apart from a
    // machine with empty fields. The command must turn that into an error and not print an empty
    // record.
    server.reply(vmMethod("GetVM"), v1::GetVMResponse());
    RunResult result = run({"vm", "get", "m1"});
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "virtual machine not found in the answer\n");
    EXPECT_EQ(result.out, "");
}

TEST_F(VmTest, FailedCallPrintsTheStatusMessageAlone) {
    // Failures are queued by method, so both can be set up before either command runs. The
    // expected errors hold the message only, without the name of the status code.
    server.fail(vmMethod("StartVM"), grpc::StatusCode::NOT_FOUND, "vm m1 not found");
    server.fail(vmMethod("CreateVM"), grpc::StatusCode::RESOURCE_EXHAUSTED, "no capacity left");
    RunResult start = run({"vm", "start", "m1"});
    EXPECT_EQ(start.exitCode, 1) << describe(start);
    EXPECT_EQ(start.err, "vm m1 not found\n");
    EXPECT_EQ(start.out, "");

    // create does not claim success after a failed call.
    RunResult create = run({"vm", "create", "--id", "v1", "--machine-type", "mt", "--image", "img"});
    EXPECT_EQ(create.exitCode, 1) << describe(create);
    EXPECT_EQ(create.err, "no capacity left\n");
    EXPECT_EQ(create.out, "");
}

// Local checks in their order; each stops the command before any call.
TEST_F(VmTest, ChecksStopCommandsBeforeAnyCall) {
    // The group's word "vm" and the closing line feed of the message are left out of the rows; the
    // loop adds both.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Rows with two mistakes fix the order of the checks: resize with -1 and no ID reports the ID,
    // and a bare resize-disk reports the disk before the size and the size before the ID. An empty
    // --project= replaces the context's project and then counts as missing. 4294967296 is 2^32,
    // whose low 32 bits are all zero, so cutting it would quietly turn it into the value of an
    // option that was not given.
    const Case cases[] = {
        {{"list", "--project="}, "project is a required argument"},
        {{"list-images", "--project", ""}, "project is a required argument"},
        {{"get"}, "a VM ID argument is required for the get command"},
        {{"get", "--project=", "m1"}, "project is a required argument"},
        {{"start"}, "a VM ID argument is required"},
        {{"stop"}, "a VM ID argument is required"},
        {{"reset"}, "a VM ID argument is required for the reset command"},
        {{"delete"}, "a VM ID argument is required for the delete command"},
        {{"resize", "--vcpus", "-1"}, "a VM ID argument is required for the resize command"},
        {{"list-disks"}, "a VM ID argument is required to list disks"},
        {{"resize-disk"}, "disk is a required argument"},
        {{"resize-disk", "--size", "5", "m1"}, "disk is a required argument"},
        {{"resize-disk", "--disk", "d1", "m1"}, "size is a required argument"},
        {{"resize-disk", "--disk", "d1", "--size", "0", "m1"}, "size is a required argument"},
        {{"resize-disk", "--disk", "d1", "--size", "5"}, "a VM ID argument is required for the resize-disk command"},
        {{"save-image", "img1"}, "vm is a required argument"},
        {{"save-image", "--vm", "m1"}, "a ID argument is required"},
        {{"delete-image"}, "a ID argument is required"},
        // Integers that do not fit their 32-bit field are refused, not cut.
        {{"resize", "--vcpus", "-1", "m1"}, "vcpus is out of range: -1"},
        {{"resize", "--memoryGib", "4294967296", "m1"}, "memoryGib is out of range: 4294967296"},
        {{"resize-disk", "--disk", "d1", "--size", "4294967296", "m1"}, "size is out of range: 4294967296"},
        {{"list-images", "--page-number", "-2147483649"}, "page-number is out of range: -2147483649"},
        {{"list-images", "--page-size", "2147483648"}, "page-size is out of range: 2147483648"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // The row is const, so the group's word goes into a copy.
        args.insert(args.begin(), "vm");
        RunResult result = run(args);
        // A failed check ends with 1. Status 2 is kept for command lines that cannot be parsed, as
        // with the malformed metadata and the undefined flag further down.
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.err, c.message + "\n") << ::testing::PrintToString(args);
        EXPECT_EQ(result.out, "");
    }
    // The recording covers all the runs above, so one look after the loop is enough to show that
    // no row reached the server.
    server.expectNoCalls();
}

TEST_F(VmTest, WithoutAProjectEveryCommandStopsBeforeItsId) {
    // The context keeps its data center and loses only the project, so no other missing default
    // can be the cause of the message.
    writeContext("", "dc1");
    // Each word is run bare, so commands that need an ID or other options lack those too. A bare
    // resize-disk reports its disk when a project is set; here it must report the project, which
    // shows that this check comes first.
    for (const std::string word : {"create", "list", "get", "start", "stop", "reset", "delete", "resize",
                                   "list-disks", "resize-disk", "save-image", "list-images", "delete-image"}) {
        RunResult result = run({"vm", word});
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.err, "project is a required argument\n") << word;
    }
    server.expectNoCalls();
}

// ---- create -----------------------------------------------------------------

const std::vector<std::string> kRequired = {"vm", "create", "--id", "v1", "--machine-type", "mt", "--image", "img"};

// The extra options go after the required ones, so a caller names only what it varies. The result
// already starts with "vm create" and can be passed to run as it is.
std::vector<std::string> createArgs(std::vector<std::string> more) {
    std::vector<std::string> args = kRequired;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// What create sends with the required options alone and the test context.
v1::CreateVMRequest minimalCreate() {
    // The data center and the project come from the context, while one vcpu and 2 GiB are option
    // defaults that the help text of create also shows. The boot disk, the NICs, the gpus and the
    // custom keys stay unset. CreateVariants applies its changes on top of this, so a new default
    // has to be added here first.
    v1::CreateVMRequest request;
    request.set_data_center_id("dc1");
    request.set_machine_type("mt");
    request.set_project_id("p1");
    request.set_vm_id("v1");
    request.set_ssh_key_source(v1::CreateVMRequest::SSH_KEY_SOURCE_PROJECT);
    request.set_boot_disk_image_id("img");
    request.set_vcpus(1);
    request.set_memory_gib(2);
    return request;
}

TEST_F(VmTest, CreateWithTheRequiredOptionsOnly) {
    const std::string method = vmMethod("CreateVM");
    v1::CreateVMResponse answer;
    // The answer carries a machine on purpose: the empty standard output expected below then shows
    // that create ignores it, not that there was nothing to print.
    answer.set_id("v1");
    answer.mutable_vm()->set_id("v1");
    // One reply for each of the four runs below.
    for (int i = 0; i < 4; ++i) server.reply(method, answer);

    // Nothing on standard output in either format; the note shows unless silenced.
    RunResult yaml = run(kRequired);
    EXPECT_EQ(yaml.exitCode, 0) << describe(yaml);
    EXPECT_EQ(yaml.out, "");
    EXPECT_EQ(yaml.err, "virtual machine created\n");

    RunResult json = runWith({"-json"}, kRequired);
    EXPECT_EQ(json.out, "");
    EXPECT_EQ(json.err, "virtual machine created\n");

    RunResult verbose = runWith({"-verbose=2"}, kRequired);
    // The progress line is written before the call and the note after it, and the comparison fixes
    // that order.
    EXPECT_EQ(verbose.err, dispatcherLines("creating virtual machine\n") + "virtual machine created\n");

    // Below the default verbosity even the note is gone, and a script has only the exit status to
    // tell success by.
    RunResult quiet = runWith({"-verbose=-1"}, kRequired);
    EXPECT_EQ(quiet.exitCode, 0) << describe(quiet);
    EXPECT_EQ(quiet.err, "");

    ASSERT_EQ(server.callCount(), 4u);
    // The format and the verbosity concern the output only, so all four requests must be the same.
    for (std::size_t i = 0; i < 4; ++i) expectRequest(server, i, method, minimalCreate());
}

TEST_F(VmTest, CreateWithEveryOptionAndBothFiles) {
    // Windows line ends, a blank line in the middle, and a final line feed.
    home.writeFile("keys/authorized_keys", "ssh-ed25519 AAAAC3 ann@laptop\r\n\r\nssh-rsa AAAAB3 ben@desk\n");
    // Non-ASCII text, a carriage return, a tab and no final line feed travel unchanged.
    const std::string script = "#!/bin/sh\r\necho 'gr\xc3\xbc\xc3\x9f dich \xe2\x9c\x93'\n\tdone";
    home.writeFile("start.sh", script);
    server.reply(vmMethod("CreateVM"), v1::CreateVMResponse());

    RunResult result = run({"vm", "create", "--project", "p2", "--data-center", "dc2", "--machine-type", "mt",
                            "--image", "img", "--boot-disk-size", "50", "--boot-disk-class", "network",
                            "--start-script-file", home.file("start.sh"), "--disable-project-ssh-keys",
                            "--authorized-ssh-keys", home.file("keys/authorized_keys"), "--id", "v1",
                            "--vcpus", "4", "--gpus", "1", "--memory", "8", "--security-group", "sg-b",
                            "--security-group", "sg-a,sg-c", "--network", "n1", "--network-public-ip",
                            "--metadata", "a=1,b=2", "--metadata", "team=blue,env=prod"});
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out, "");

    v1::CreateVMRequest wanted;
    wanted.set_data_center_id("dc2");
    wanted.set_machine_type("mt");
    wanted.set_project_id("p2");
    wanted.set_vm_id("v1");
    // The script keeps its carriage return and its missing final line feed, unlike the key file,
    // which is split into lines and loses its line ends.
    wanted.set_start_script(script);
    // Leaving out the project's keys does not affect the keys from the file; both options act
    // together in one request.
    wanted.set_ssh_key_source(v1::CreateVMRequest::SSH_KEY_SOURCE_NONE);
    wanted.add_custom_ssh_keys("ssh-ed25519 AAAAC3 ann@laptop");
    // The blank line is sent as an empty key and not skipped, so the file's three lines give three
    // entries. The carriage returns are gone, and the final line feed does not start a fourth
    // entry.
    wanted.add_custom_ssh_keys("");
    wanted.add_custom_ssh_keys("ssh-rsa AAAAB3 ben@desk");
    wanted.mutable_boot_disk()->set_size_gib(50);
    // The word "network" given as the disk class is translated to this enum value. It has nothing
    // to do with the -network option, which leads to the NIC below.
    wanted.mutable_boot_disk()->set_storage_class(v1::Disk::STORAGE_CLASS_NETWORK);
    wanted.set_boot_disk_image_id("img");
    wanted.set_vcpus(4);
    wanted.set_memory_gib(8);
    wanted.set_gpus(1);
    // With a network the security groups travel inside its one NIC, a comma unsplit.
    auto& nic = *wanted.add_nics();
    nic.set_network_id("n1");
    nic.set_assign_public_ip(true);
    // The groups keep the order of the command line, "sg-b" first, and are not sorted. Repeating
    // the option is the only way shown here to pass several, whereas -metadata does split its
    // value at commas.
    nic.add_security_group_ids("sg-b");
    nic.add_security_group_ids("sg-a,sg-c");
    // Every -metadata counts.
    (*wanted.mutable_metadata())["a"] = "1";
    (*wanted.mutable_metadata())["b"] = "2";
    (*wanted.mutable_metadata())["team"] = "blue";
    (*wanted.mutable_metadata())["env"] = "prod";
    expectRequest(server, 0, vmMethod("CreateVM"), wanted);
}

TEST_F(VmTest, CreateVariants) {
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::function<void(v1::CreateVMRequest&)> change;  // applied to the minimal request
    };
    home.writeFile("lf-only", "one\ntwo");                   // a last line without a line feed counts
    home.writeFile("trailing-blank", "one\n\n");             // a final line feed adds nothing
    // A file without any bytes has no lines at all, so it gives no keys and not one empty key.
    home.writeFile("empty", "");
    home.writeFile("lone-cr", "one\r\rtwo\r\n");             // only the carriage return before the line feed goes
    // 65535 bytes is the longest line accepted; CreateChecksInOrderBeforeAnyCall refuses 65536.
    // Both kinds of line are tried at the limit, one ended by a line feed and one ended by the end
    // of the file.
    home.writeFile("longest", std::string(65535, 'k') + "\n" + std::string(65535, 'l'));
    home.writeFile("empty-script", "");
    const std::string longest(65535, 'k');
    const Case cases[] = {
        // Without a network the security groups go into the request's own list, and
        // -network-public-ip has nothing to act on.
        {"groups without network",
         {"--security-group", "b", "--security-group", "a", "--network-public-ip"},
         [](auto& r) {
             // The groups are given as "b" and then "a" so that sorting them would show. No NIC is
             // added to the request, even though -network-public-ip was given.
             r.add_security_group_ids(std::string("b"));
             r.add_security_group_ids(std::string("a"));
         }},
        {"network without groups", {"--network", "n1"}, [](auto& r) { r.add_nics()->set_network_id("n1"); }},
        {"local boot disk", {"--boot-disk-class", "local", "--boot-disk-size", "30"},
         [](auto& r) {
             r.mutable_boot_disk()->set_size_gib(30);
             r.mutable_boot_disk()->set_storage_class(v1::Disk::STORAGE_CLASS_LOCAL);
         }},
        // An empty class means no boot disk; its size is then ignored, even out of range.
        {"no boot disk", {"--boot-disk-class=", "--boot-disk-size", "99999999999"}, nullptr},
        {"lf only", {"--authorized-ssh-keys", home.file("lf-only")},
         [](auto& r) {
             r.add_custom_ssh_keys("one");
             // The last line ends with the file and not with a line feed, and it must not be lost.
             r.add_custom_ssh_keys("two");
         }},
        {"trailing blank", {"--authorized-ssh-keys", home.file("trailing-blank")},
         [](auto& r) {
             r.add_custom_ssh_keys("one");
             // The two line feeds end two lines, "one" and an empty one, so the second key is
             // empty.
             r.add_custom_ssh_keys("");
         }},
        {"empty key file", {"--authorized-ssh-keys", home.file("empty")}, nullptr},
        {"lone carriage return", {"--authorized-ssh-keys", home.file("lone-cr")},
         [](auto& r) { r.add_custom_ssh_keys("one\r\rtwo"); }},
        {"longest lines", {"--authorized-ssh-keys", home.file("longest")},
         [longest](auto& r) {
             r.add_custom_ssh_keys(longest);
             r.add_custom_ssh_keys(std::string(65535, 'l'));
         }},
        {"empty start script", {"--start-script-file", home.file("empty-script")}, nullptr},
        {"negative sizes fit", {"--vcpus", "-1", "--memory", "0", "--gpus", "-2147483648"},
         [](auto& r) {
             // create sends -1 where resize refuses it: the limits here are those of a signed
             // 32-bit field, those of resize start at zero. In return 2147483648 is too large here
             // but would fit there.
             r.set_vcpus(-1);
             // A zero that was typed replaces the default of 2, so zero must not be read as
             // "option not given".
             r.set_memory_gib(0);
             // This is -2^31, the lowest value that fits. One less is refused, as the memory row
             // of the create checks shows.
             r.set_gpus(-2147483648);
         }},
        {"context defaults replaced", {"--project", "p9", "--data-center", "dc9"},
         [](auto& r) {
             r.set_project_id("p9");
             r.set_data_center_id("dc9");
         }},
        {"metadata with empty value", {"--metadata", "a=,b= c"},
         [](auto& r) {
             (*r.mutable_metadata())["a"] = "";
             (*r.mutable_metadata())["b"] = " c";
         }},
    };
    std::size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is empty, with neither an id nor a machine, and create still reports success.
        // That differs from get, which treats a missing machine as an error.
        server.reply(vmMethod("CreateVM"), v1::CreateVMResponse());
        RunResult result = run(createArgs(c.options));
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.err, "virtual machine created\n");
        v1::CreateVMRequest wanted = minimalCreate();
        // A row without a change states that its options leave the minimal request as it is.
        // Calling the empty function would throw, hence the test.
        if (c.change) c.change(wanted);
        // Each row makes one call, and the index below is valid only if that call was recorded.
        ASSERT_EQ(server.callCount(), calls + 1);
        expectRequest(server, calls, vmMethod("CreateVM"), wanted);
        ++calls;
    }
}

TEST_F(VmTest, CreateChecksInOrderBeforeAnyCall) {
    home.writeFile("too-long", "ssh-ed25519 short\n" + std::string(65536, 'x') + "\n");
    // The same length without a line feed: the limit must also hold for a line that is ended by
    // the end of the file.
    home.writeFile("too-long-last", std::string(65536, 'x'));
    home.writeFile("keys", "ssh-ed25519 AAAA\n");
    // The file is written only to make its directory exist. A directory can be opened but not
    // read, so the expected message begins with "read" where the one for a missing file begins
    // with "open".
    home.writeFile("keydir/placeholder", "");
    const std::string missing = home.file("no-such-file");
    struct Case {
        std::vector<std::string> args;  // after "vm create"
        std::string message;
    };
    // Unlike kRequired this has no "vm create" in front, because the loop adds those words to
    // every row, including the rows that leave out a required option.
    const std::vector<std::string> required = {"--id", "v1", "--machine-type", "mt", "--image", "img"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = required;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // Many rows hold a second mistake that must stay unreported, which pins the order. The missing
    // project wins over the missing id, the id over the unreadable key file, and the data center
    // over the machine type. The key file is read before the start script, and the disk class and
    // the vcpus are also checked before the script is opened. The disk class is compared with
    // case, so "Local" is refused. Moving a check in create can therefore change which message a
    // user sees.
    const Case cases[] = {
        {{"--project=", "--authorized-ssh-keys", missing}, "project is a required argument"},
        {{"--authorized-ssh-keys", missing}, "id is a required argument"},
        {{"--id", "v1", "--data-center="}, "data-center is a required argument"},
        {{"--id", "v1", "--image", "img"}, "machine-type is a required argument"},
        {{"--id", "v1", "--machine-type", "mt"}, "image is a required argument"},
        {with({"--authorized-ssh-keys", missing, "--start-script-file", missing}),
         "could not open ssh-key file: open " + missing + ": no such file or directory"},
        {with({"--authorized-ssh-keys", home.file("too-long")}),
         "could not convert ssh-key file: line 2 of " + home.file("too-long") + " is longer than 65535 bytes"},
        {with({"--authorized-ssh-keys", home.file("too-long-last")}),
         "could not convert ssh-key file: line 1 of " + home.file("too-long-last") +
             " is longer than 65535 bytes"},
        {with({"--authorized-ssh-keys", home.file("keydir")}),
         "could not convert ssh-key file: read " + home.file("keydir") + ": is a directory"},
        {with({"--authorized-ssh-keys", home.file("keys"), "--boot-disk-class", "Local", "--start-script-file",
               missing}),
         "invalid boot disk class \"Local\": must be local or network"},
        {with({"--boot-disk-class", "ssd"}), "invalid boot disk class \"ssd\": must be local or network"},
        {with({"--boot-disk-class", "local", "--boot-disk-size", "2147483648"}),
         "boot-disk-size is out of range: 2147483648"},
        {with({"--vcpus", "2147483648", "--start-script-file", missing}), "vcpus is out of range: 2147483648"},
        {with({"--memory", "-2147483649"}), "memory is out of range: -2147483649"},
        {with({"--gpus", "4294967296"}), "gpus is out of range: 4294967296"},
        {with({"--start-script-file", missing}),
         "could not read start-script file: open " + missing + ": no such file or directory"},
        {with({"--start-script-file", home.file("keydir")}),
         "could not read start-script file: read " + home.file("keydir") + ": is a directory"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"vm", "create"});
        RunResult result = run(args);
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.err, c.message + "\n") << ::testing::PrintToString(c.args);
        EXPECT_EQ(result.out, "");
    }
    server.expectNoCalls();
}

TEST_F(VmTest, MalformedMetadataIsAnOptionError) {
    struct Case {
        std::string value;
        std::string reason;
    };
    // Positions count from 1: in "a=1," the empty text after the comma is the second pair. A
    // second "=" is an error and not part of the value. In the last row the first pair is valid,
    // and the key of 129 characters still spoils the whole option.
    const Case cases[] = {
        {"a=b=c", "invalid key value pair at position 1"},
        {"a=1,", "invalid key value pair at position 2"},
        {"=x", "invalid key length"},
        {"k=v," + std::string(129, 'k') + "=v", "invalid key length"},
    };
    for (const Case& c : cases) {
        RunResult result = run(createArgs({"--metadata", c.value}));
        // The value is rejected while the options are parsed, so the status is 2 and the usage
        // follows, unlike the checks above, which end with 1 and a single line.
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        const std::string first = "invalid value \"" + c.value + "\" for flag -metadata: " + c.reason + "\n";
        // Only the beginning is compared because the usage text comes after it. The search below
        // starts with a line feed, so the usage has to begin on a line of its own.
        EXPECT_EQ(result.err.substr(0, first.size()), first);
        EXPECT_NE(result.err.find("\nvirtual-machines create usage: "), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    server.expectNoCalls();
}

// ---- usage ------------------------------------------------------------------

const std::string kCommandLines =
    "  create\t\tcreate a virtual machine\n"
    "  delete\t\tdelete a virtual machine by ID\n"
    "  describe\t\tshow every field of a virtual machine\n"
    "  get\t\t\tget a virtual machine by ID\n"
    "  list\t\t\tlist virtual machines in a project\n"
    "  reset\t\t\treset a virtual machine by ID\n"
    "  ssh\t\t\tconnect to a virtual machine with ssh\n"
    "  start\t\t\tstart a virtual machine by ID\n"
    "  stop\t\t\tstop a virtual machine by ID\n"
    "  save-image\t\tcreate private image from disk\n"
    "  list-images\t\tlist private images\n"
    "  delete-image\t\tdelete private image\n"
    "  list-disks\t\tlist disks attached to vm\n"
    "  resize-disk\t\tresize disk attached to vm\n";

// This copies kCommandLines when the program starts. Constants of one file are initialized from
// top to bottom, so kCommandLines has to stay above it.
const std::string kGroupUsage =
    "virtual-machines usage: \"zarnctl [global option...] [virtual-machines|vm] <command> [command option...]\"\n"
    "\ncommands:\n" +
    kCommandLines;

TEST_F(VmTest, UnknownCommandWordPrintsNotFoundAndTheGroupUsage) {
    for (const std::string group : {"vm", "virtual-machines"}) {
        // The option after the unknown word must not change the error: the word is reported, not
        // the option.
        RunResult result = run({group, "foo", "--project", "p2"});
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        // The heading says "virtual-machines" for the short name too. The error and the usage go
        // to standard error here.
        EXPECT_EQ(beforeGlobalOptions(result.err), "command not found: foo\n" + kGroupUsage);
        EXPECT_EQ(result.out, "");
    }
    // Usage that was asked for is an answer and not an error: the same text moves to standard
    // output and the status is 0.
    RunResult help = run({"vm", "-h"});
    EXPECT_EQ(help.exitCode, 0) << describe(help);
    EXPECT_EQ(beforeGlobalOptions(help.out), kGroupUsage);
    EXPECT_EQ(help.err, "");
    server.expectNoCalls();
}

TEST_F(VmTest, CommandHelpShowsTheCommandForm) {
    RunResult images = run({"vm", "list-images", "-h"});
    EXPECT_EQ(images.exitCode, 0) << describe(images);
    // The default of -project is the project in the test context, so the help depends on the
    // configuration. The page defaults of 1 and 10 are the values the plain list-images request
    // sends. Options without a printed default, such as -all, simply show none.
    EXPECT_EQ(beforeGlobalOptions(images.out),
              "virtual-machines list-images usage: \"zarnctl [global option...] [virtual-machines|vm] list-images "
              "[command option...]\"\n"
              "\ncommand options:\n"
              "  -all\n    \tread every page\n"
              "  -page-number int\n    \tpage number (default 1)\n"
              "  -page-size int\n    \tpage size (default 10)\n"
              "  -project string\n    \tproject (default \"p1\")\n"
              "\nother commands:\n" +
                  kCommandLines);

    RunResult create = run({"vm", "create", "--help"});
    EXPECT_EQ(create.exitCode, 0) << describe(create);
    // "dc1" and "p1" come from the context; the defaults of 1 vcpu and 2 GiB are the ones
    // minimalCreate expects in the request, so a new default has to change in both places.
    EXPECT_EQ(beforeGlobalOptions(create.out),
              "virtual-machines create usage: \"zarnctl [global option...] [virtual-machines|vm] create "
              "[command option...]\"\n"
              "\ncommand options:\n"
              "  -authorized-ssh-keys string\n    \tssh key file set in authorized_keys format\n"
              "  -boot-disk-class string\n    \tstorage type for boot disk (local/network)\n"
              "  -boot-disk-size int\n    \tsize of boot disk in gib\n"
              "  -data-center string\n    \tdata center to deploy the VM to (default \"dc1\")\n"
              "  -disable-project-ssh-keys\n    \tdo not add project collaborators ssh keys to the vm\n"
              "  -dry-run\n    \tprint the requests that would change something, and send none\n"
              "  -gpus int\n    \tnumber of gpus\n"
              "  -id string\n    \tid for the VM i.e. my-vm\n"
              "  -image string\n    \toperating system image on the boot disk\n"
              "  -machine-type string\n    \tmachine type from search\n"
              "  -memory int\n    \tamount of memory in Gib (default 2)\n"
              "  -metadata value\n    \tadditional metadata for vm as comma seperated key value pairs "
              "foo=bar,baz=bat\n"
              "  -network string\n    \tnetwork to attach to\n"
              "  -network-public-ip\n    \tassign public IP if using a network\n"
              "  -project string\n    \tproject (default \"p1\")\n"
              "  -security-group value\n    \tsecurity group id (can be provided multiple times)\n"
              "  -start-script-file string\n    \tfile containing a script to run on startup\n"
              "  -timeout duration\n    \thow long -wait waits (default 5m0s)\n"
              "  -vcpus int\n    \tnumber of vcpus (default 1)\n"
              "  -wait\n    \twait until the virtual machine is running\n"
              "\nother commands:\n" +
                  kCommandLines);

    // resize is accepted though it has no line of its own.
    RunResult resize = run({"vm", "resize", "-h"});
    EXPECT_EQ(resize.exitCode, 0) << describe(resize);
    // A reverse search limited to position 0 returns 0 only when the output starts with the text.
    // The prefix ends at the -project option, so what follows it is not compared.
    EXPECT_EQ(resize.out.rfind("virtual-machines resize usage: \"zarnctl [global option...] "
                               "[virtual-machines|vm] resize [command option...]\"\n\ncommand options:\n"
                               "  -dry-run\n    \tprint the requests that would change something, and send none\n"
                               "  -memoryGib int\n    \tmemory in Gib\n  -project string\n",
                               0),
              0u)
        << resize.out;

    // save-image has a -vm option and get has none, so options belong to single commands and not
    // to the group. The error names the flag with one dash although two were typed, and the usage
    // that follows is that of get.
    RunResult undefined = run({"vm", "get", "--vm", "m1"});
    EXPECT_EQ(undefined.exitCode, 2) << describe(undefined);
    EXPECT_EQ(undefined.err.rfind("flag provided but not defined: -vm\nvirtual-machines get usage: ", 0), 0u)
        << undefined.err;
    server.expectNoCalls();
}

}  // namespace
}  // namespace zarn::test
