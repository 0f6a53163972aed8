// The disks group against the recording server: the request each command
// sends, the answer printed in YAML and JSON, the progress lines, and the
// checks (in their order) that stop a command before any call.
#include <gtest/gtest.h>

#include "e2e/command_cases.h"
#include "org/zarn/compute/v1/vm.pb.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// Runs disks commands through the fixture's helpers and compares exit code, both output streams
// and the requests the server has recorded. A successful command needs its answer queued before it
// runs; the tests of refused commands and of help queue nothing and end by expecting no calls.
// GoogleTest makes a new fixture object for each test, so a test sets up its own answers and
// context. The expected values p1 and dc1 are the project and data center of the context that the
// commands fall back on.
class DisksTest : public CommandTest {};

TEST_F(DisksTest, EachCommandSendsItsRequestAndPrintsTheAnswer) {
    // Rows fill these members by position. The last three are plain strings, so swapping two of
    // them still compiles and shows up only as a failed comparison.
    struct Case {
        std::vector<std::string> args;
        // The short RPC name; the loop passes it through vmMethod before giving it to the server.
        std::string method;
        MessagePtr request;
        MessagePtr reply;
        // Expected on standard error in the verbose run; the loop adds the line break.
        std::string progress;
        std::string json;
        std::string yaml;
    };
    const Case cases[] = {
        // No command word lists one page of 100, page number 0, every data center.
        {{"disks"}, "ListDisks",
         message<v1::ListDisksRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_page_size(100);
         }),
         message<v1::ListDisksResponse>([](auto& r) {
             auto& disk = *r.add_disks();
             disk.set_id("d1");
             disk.set_size_gib(10);
             disk.set_disk_state(v1::Disk::DISK_STATE_READY);
             // Midnight UTC on 2 January 2024 is 1704153600, and the remaining 11045 seconds are 3
             // hours, 4 minutes and 5 seconds, hence 03:04:05Z in both outputs.
             disk.mutable_create_time()->set_seconds(1704164645);
             // Counts are printed when they are not zero. The empty answer in the next row leaves
             // out totalCount and pageSize but keeps an empty disks list.
             r.set_total_count(1);
             r.set_page_size(100);
         }),
         "listing disks",
         R"({"disks":[{"id":"d1","sizeGib":10,"createTime":"2024-01-02T03:04:05Z","diskState":"DISK_STATE_READY"}],)"
         R"("totalCount":1,"pageSize":100})" "\n",
         "disks:\n    - createTime: \"2024-01-02T03:04:05Z\"\n      diskState: DISK_STATE_READY\n      id: d1\n"
         "      sizeGib: 10\npageSize: 100\ntotalCount: 1\n"},
        // The list's data center comes from its own option, never from the context.
        {{"disks", "list", "--datacenter", "dc7", "--project", "p2"}, "ListDisks",
         message<v1::ListDisksRequest>([](auto& r) {
             r.set_project_id("p2");
             // This option is spelled without a hyphen, while create-storage takes --data-center.
             r.set_data_center_id("dc7");
             r.set_page_size(100);
         }),
         message<v1::ListDisksResponse>(), "listing disks", "{\"disks\":[]}\n", "disks: []\n"},
        {{"disks", "get", "d1"}, "GetDisk",
         message<v1::GetDiskRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_id("d1");
         }),
         message<v1::GetDiskResponse>([](auto& r) {
             r.mutable_disk()->set_id("d1");
             r.mutable_disk()->set_vm_id("m1");
             auto& snapshot = *r.add_snapshots();
             snapshot.set_id("s1");
             // JSON prints id before active, while YAML sorts the keys and puts active first.
             snapshot.set_active(true);
             snapshot.set_size_gib(5);
         }),
         "getting disk", R"({"disk":{"id":"d1","vmId":"m1"},"snapshots":[{"id":"s1","active":true,"sizeGib":5}]})" "\n",
         "disk:\n    id: d1\n    vmId: m1\nsnapshots:\n    - active: true\n      id: s1\n      sizeGib: 5\n"},
        // create-storage takes the context's data center; only id and size go into the disk.
        {{"disks", "create-storage", "--size-gib", "10", "d1"}, "CreateStorageDisk",
         message<v1::CreateStorageDiskRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_data_center_id("dc1");
             r.mutable_disk()->set_id("d1");
             r.mutable_disk()->set_size_gib(10);
         }),
         message<v1::CreateStorageDiskResponse>(), "creating storage disk", "{}\n", "{}\n"},
        {{"disks", "create-storage", "--data-center", "dc2", "--size-gib", "2147483647", "d1"}, "CreateStorageDisk",
         message<v1::CreateStorageDiskRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_data_center_id("dc2");
             r.mutable_disk()->set_id("d1");
             // The largest signed 32-bit value goes through unchanged; one more, 2147483648, is
             // refused as out of range in the table of checks below.
             r.mutable_disk()->set_size_gib(2147483647);
         }),
         message<v1::CreateStorageDiskResponse>(), "creating storage disk", "{}\n", "{}\n"},
        {{"disks", "delete", "d1"}, "DeleteStorageDisk",
         message<v1::DeleteStorageDiskRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_id("d1");
         }),
         message<v1::DeleteStorageDiskResponse>(), "deleting disk", "{}\n", "{}\n"},
        {{"disks", "attach", "--vm", "m1", "d1"}, "AttachStorageDisk",
         message<v1::AttachStorageDiskRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_id("d1");
             r.set_vm_id("m1");
         }),
         message<v1::AttachStorageDiskResponse>(), "attaching disk to vm", "{}\n", "{}\n"},
        {{"disks", "detach", "d1"}, "DetachStorageDisk",
         message<v1::DetachStorageDiskRequest>([](auto& r) {
             r.set_project_id("p1");
             // Unlike attach, detach names no vm: project and disk id are the whole request.
             r.set_id("d1");
         }),
         message<v1::DetachStorageDiskResponse>(), "detaching disk from vm", "{}\n", "{}\n"},
        {{"disks", "create-snapshot", "--vm", "m", "--disk", "d", "s1"}, "CreateDiskSnapshot",
         message<v1::CreateDiskSnapshotRequest>([](auto& r) {
             r.set_project_id("p1");
             // The id is the disk here, not the snapshot being made: that one is the bare argument
             // s1 and goes to snapshot_id. The revert and delete commands take the snapshot from
             // --snapshot instead.
             r.set_id("d");
             r.set_snapshot_id("s1");
             r.set_vm_id("m");
         }),
         message<v1::CreateDiskSnapshotResponse>(), "creating disk snapshot", "{}\n", "{}\n"},
        {{"disks", "revert-snapshot", "--vm", "m", "--disk", "d", "--snapshot", "s1"}, "RevertDisk",
         message<v1::RevertDiskRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_id("d");
             r.set_snapshot_id("s1");
             r.set_vm_id("m");
         }),
         message<v1::RevertDiskResponse>(), "reverting disk to snapshot", "{}\n", "{}\n"},
        {{"disks", "list-snapshots", "--disk", "d"}, "ListDiskSnapshots",
         message<v1::ListDiskSnapshotsRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_id("d");
         }),
         message<v1::ListDiskSnapshotsResponse>([](auto& r) {
             r.add_snapshots()->set_id("s1");
             r.add_snapshots()->set_id("s2");
         }),
         "listing disk snapshot", R"({"snapshots":[{"id":"s1"},{"id":"s2"}]})" "\n",
         "snapshots:\n    - id: s1\n    - id: s2\n"},
        {{"disks", "delete-snapshot", "--vm", "m", "--disk", "d", "--snapshot", "s1"}, "DeleteDiskSnapshot",
         message<v1::DeleteDiskSnapshotRequest>([](auto& r) {
             r.set_project_id("p1");
             r.set_id("d");
             r.set_snapshot_id("s1");
             r.set_vm_id("m");
         }),
         message<v1::DeleteDiskSnapshotResponse>(), "deleting disk snapshot", "{}\n", "{}\n"},
    };
    // Counts the calls of the rows before, because the server's record runs on through the whole
    // loop.
    std::size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const std::string method = vmMethod(c.method);
        // One answer for each of the two runs below.
        server.reply(method, *c.reply);
        server.reply(method, *c.reply);

        // Without a format option the output is YAML, and without -verbose standard error stays
        // empty on success.
        RunResult yaml = run(c.args);
        EXPECT_EQ(yaml.exitCode, 0) << describe(yaml);
        EXPECT_EQ(yaml.out, c.yaml);
        EXPECT_EQ(yaml.err, "");

        RunResult json = runWith({"-json", "-verbose=2"}, c.args);
        EXPECT_EQ(json.exitCode, 0) << describe(json);
        EXPECT_EQ(json.out, c.json);
        // The whole of standard error is compared, so an extra line fails as well as a missing
        // one.
        EXPECT_EQ(json.err, dispatcherLines(c.progress + "\n"));

        // Has to be an ASSERT: the two lookups after it use these indexes, and a wrong count would
        // shift the rows that follow. In the third row calls is 4, so the count must be 6 and the
        // requests at 4 and 5 are compared.
        ASSERT_EQ(server.callCount(), calls + 2);
        expectRequest(server, calls, method, *c.request);
        expectRequest(server, calls + 1, method, *c.request);
        calls += 2;
    }
}

TEST_F(DisksTest, FailedCallPrintsTheStatusMessageAlone) {
    server.fail(vmMethod("DetachStorageDisk"), grpc::StatusCode::FAILED_PRECONDITION, "disk d1 is not attached");
    RunResult result = run({"disks", "detach", "d1"});
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    // Compared in full, so the name of the status code must not be printed beside the message.
    EXPECT_EQ(result.err, "disk d1 is not attached\n");
    EXPECT_EQ(result.out, "");
}

TEST_F(DisksTest, ChecksStopCommandsBeforeAnyCall) {
    struct Case {
        std::vector<std::string> args;  // after "disks"
        std::string message;
    };
    // Rows that lack several things fix which check comes first: create-storage with an empty data
    // center, size 0 and no disk ID must name the data center. An option given as empty, such as
    // --project=, replaces p1 from the context and counts as missing. A size that is not given
    // fails like 0, and -5 after --size-gib is read as its value, not as an option.
    const Case cases[] = {
        {{"list", "--project="}, "project is a required argument"},
        {{"get"}, "a disk ID argument is required for the get command"},
        {{"get", "--project", "", "d1"}, "project is a required argument"},
        {{"create-storage", "--data-center=", "--size-gib", "0"}, "data-center is a required argument"},
        {{"create-storage", "--size-gib", "0", "d1"}, "size-gib must be at least 1"},
        {{"create-storage", "--size-gib", "-5", "d1"}, "size-gib must be at least 1"},
        {{"create-storage", "d1"}, "size-gib must be at least 1"},
        {{"create-storage", "--size-gib", "10"}, "a disk ID argument is required"},
        {{"create-storage", "--size-gib", "2147483648", "d1"}, "size-gib is out of range: 2147483648"},
        {{"delete"}, "a disk ID argument is required"},
        {{"attach", "d1"}, "vm is a required argument"},
        {{"attach", "--vm", "m1"}, "a disk ID argument is required"},
        {{"detach"}, "a disk ID argument is required"},
        {{"create-snapshot", "s1"}, "vm is a required argument"},
        {{"create-snapshot", "--vm", "m", "s1"}, "disk is a required argument"},
        {{"create-snapshot", "--vm", "m", "--disk", "d"}, "a snapshot ID argument is required"},
        // revert-snapshot asks for the snapshot before the disk ...
        {{"revert-snapshot"}, "vm is a required argument"},
        {{"revert-snapshot", "--vm", "m"}, "snapshot is a required argument"},
        {{"revert-snapshot", "--vm", "m", "--disk", "d"}, "snapshot is a required argument"},
        {{"revert-snapshot", "--vm", "m", "--snapshot", "s"}, "disk is a required argument"},
        {{"list-snapshots"}, "disk is a required argument"},
        // ... delete-snapshot for the disk before the snapshot.
        {{"delete-snapshot"}, "vm is a required argument"},
        {{"delete-snapshot", "--vm", "m"}, "disk is a required argument"},
        {{"delete-snapshot", "--vm", "m", "--snapshot", "s"}, "disk is a required argument"},
        {{"delete-snapshot", "--vm", "m", "--disk", "d"}, "snapshot is a required argument"},
    };
    for (const Case& c : cases) {
        // The rows leave out the group's word, which goes to the front of a copy because c is
        // const.
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "disks");
        RunResult result = run(args);
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.err, c.message + "\n") << ::testing::PrintToString(args);
        EXPECT_EQ(result.out, "");
    }
    // One look after the loop covers the whole table, as no row may reach the server.
    server.expectNoCalls();
}

TEST_F(DisksTest, ContextWithoutProjectOrDataCenter) {
    // Takes away p1 and dc1 before the first run, so that nothing fills in for a missing option.
    writeContext("", "");
    // The project is every command's first check.
    for (const std::string word : {"list", "get", "create-storage", "delete", "attach", "detach", "create-snapshot",
                                   "revert-snapshot", "list-snapshots", "delete-snapshot"}) {
        // The word stands alone, so get also lacks its disk ID and attach its vm; that the project
        // is named shows it is checked first.
        RunResult result = run({"disks", word});
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.err, "project is a required argument\n") << word;
    }
    // No data center anywhere: named before the size is looked at.
    RunResult storage = run({"disks", "create-storage", "--project", "p1", "--size-gib", "0", "d1"});
    EXPECT_EQ(storage.exitCode, 1) << describe(storage);
    EXPECT_EQ(storage.err, "data-center is a required argument\n");
    server.expectNoCalls();
}

// Shares its name with the table in the data-centers test without a clash, since both are in
// unnamed namespaces. Global options are not part of this one: beforeGlobalOptions cuts them off
// the output before it is compared.
const std::string kCommandLines =
    "  list\t\t\t\tlist disks in a project\n"
    "  get\t\t\t\tget disk by ID\n"
    "  create-storage\t\tcreate a blank storage disk\n"
    "  delete\t\t\tdelete a disk\n"
    "  attach\t\t\tattach disk to a vm\n"
    "  detach\t\t\tdetach disk from a vm\n"
    "  create-snapshot\t\tcreate disk snapshot\n"
    "  revert-snapshot\t\trevert disk to snapshot\n"
    "  list-snapshots\t\tlist disk snapshots\n"
    "  delete-snapshot\t\tdelete disk snapshot\n";

TEST_F(DisksTest, UsageInGroupAndCommandForm) {
    // Expected both from an unknown word and from --help. What differs is where it goes: standard
    // error with exit code 2 for the unknown word, standard output with 0 for help.
    const std::string groupUsage =
        "disks group usage: \"zarnctl [global option...] disks <command> [command option...]\"\n"
        "\ncommands:\n" +
        kCommandLines;
    RunResult unknown = run({"disks", "resize", "d1"});
    EXPECT_EQ(unknown.exitCode, 2) << describe(unknown);
    EXPECT_EQ(beforeGlobalOptions(unknown.err), "command not found: resize\n" + groupUsage);
    EXPECT_EQ(unknown.out, "");

    RunResult help = run({"disks", "--help"});
    EXPECT_EQ(help.exitCode, 0) << describe(help);
    EXPECT_EQ(beforeGlobalOptions(help.out), groupUsage);
    EXPECT_EQ(help.err, "");

    RunResult storage = run({"disks", "create-storage", "-h"});
    EXPECT_EQ(storage.exitCode, 0) << describe(storage);
    // The defaults dc1 and p1 are the context's values, so this text changes with the context. The
    // size shows no default, and leaving it out is refused by the size check.
    EXPECT_EQ(beforeGlobalOptions(storage.out),
              "disks create-storage usage: \"zarnctl [global option...] disks create-storage [command option...]\"\n"
              "\ncommand options:\n"
              "  -data-center string\n    \tdata center to create the disk on (default \"dc1\")\n"
              "  -dry-run\n    \tprint the requests that would change something, and send none\n"
              "  -project string\n    \tproject (default \"p1\")\n"
              "  -size-gib int\n    \tsize of disk in gib\n"
              "\nother commands:\n" +
                  kCommandLines);

    RunResult list = run({"disks", "list", "-h"});
    EXPECT_EQ(list.exitCode, 0) << describe(list);
    // Starting at the heading fixes that -datacenter comes first, with no default because the
    // context is not used for it, and that -project follows directly. The list command changes
    // nothing and has no -dry-run, which would be sorted between them.
    EXPECT_NE(list.out.find("\ncommand options:\n  -datacenter string\n    \tdata center ID\n  -project string\n"),
              std::string::npos)
        << list.out;

    // A command that changes something does list -dry-run. Of these options only -project has a
    // default, so the disk, snapshot and vm must be given.
    RunResult revert = run({"disks", "revert-snapshot", "-h"});
    EXPECT_NE(revert.out.find("\ncommand options:\n  -disk string\n    \tdisk\n  -dry-run\n"
                              "    \tprint the requests that would change something, and send none\n  -project string\n    \tproject "
                              "(default \"p1\")\n  -snapshot string\n    \tsnapshot\n  -vm string\n    \tvm\n"),
              std::string::npos)
        << revert.out;
    server.expectNoCalls();
}

}  // namespace
}  // namespace zarn::test
