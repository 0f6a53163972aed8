// Positional words end to end: a word left after those a command reads is a
// usage error before anything is sent, for every kind of command (options
// may stand among and after the positional words: see options_anywhere_test);
// the data center NAME of data-centers; repeated -metadata; a key file with
// two keys.
#include <gtest/gtest.h>

#include "e2e/command_cases.h"
#include "org/zarn/compute/v1/datacenter.pb.h"
#include "org/zarn/compute/v1/vm.pb.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// The "auth remove data-center" row passes this ID twice: the first is the word the command reads,
// the second is the leftover. Both have the same text, so the expected message cannot show which
// of the two was rejected.
const std::string kUserId = "6f1c2a4e-0b7d-4c39-9a51-3e8f2d7b6c10";

// A refused run: the one line, exit status 2, nothing sent, nothing printed on stdout.
CommandCase refused(std::vector<std::string> args, const std::string& word) {
    // The caller names the word to be reported; nothing here checks that it occurs in args, so a
    // new row must keep the two in step.
    std::string line = "unexpected argument \"" + word + "\"";
    std::string name;
    // The case name is the command line itself, each word followed by a space: {"vm", "start",
    // "a", "b"} becomes "vm start a b ". This has to run before args is moved into the result
    // below.
    for (const auto& arg : args) name += arg + " ";
    // The two empty lists are the server's replies and the requests expected to reach it, so a
    // refused command must end without a call. The empty string is stdout, and the line with its
    // newline is stderr.
    return CommandCase{name, std::move(args), {}, {}, "", line + "\n", 2};
}

TEST(LeftoverWords, AreRefusedBeforeAnythingIsSent) {
    // In each row the second argument is the first word beyond those the command reads, and the
    // value of an option does not count as such a word. In "vm get web-1 -project p web-2", web-1
    // is the ID and p belongs to -project, which leaves web-2.
    const CommandCase cases[] = {
        // Commands that read one ID.
        refused({"vm", "delete", "web-3", "web-4"}, "web-4"),
        refused({"vm", "start", "a", "b"}, "b"),
        refused({"vm", "delete-image", "i", "j"}, "j"),
        refused({"disks", "delete", "d1", "d2"}, "d2"),
        refused({"disks", "attach", "-vm", "v", "d1", "d2"}, "d2"),
        refused({"networks", "stop", "n1", "n2"}, "n2"),
        refused({"security-groups", "delete-rule", "-security-group", "web", "r1", "r2"}, "r2"),
        refused({"ssh-keys", "delete", kUserId, "x"}, "x"),
        refused({"projects", "delete", "p1", "p2"}, "p2"),
        refused({"api-keys", "create", "k1", "k2"}, "k2"),
        refused({"object-storage", "remove-user-key", "u", "key", "more"}, "more"),
        refused({"dc", "create", "-region", "r", "dc-1", "dc-2"}, "dc-2"),
        // The hint comes before the command's own checks (here: no project, no ID options).
        refused({"vm", "create", "web-1", "-id", "web-1"}, "web-1"),
        refused({"disks", "revert-snapshot", "s1"}, "s1"),
        refused({"disks", "create-snapshot", "s1", "s2", "--vm", "m", "--disk", "d"}, "s2"),
        refused({"vm", "get", "web-1", "-project", "p", "web-2"}, "web-2"),
        // Commands that read no positional word.
        refused({"vm", "list", "extra"}, "extra"),
        refused({"security-groups", "add-rule", "web", "-ports", "80"}, "web"),
        refused({"billing-accounts", "list", "-"}, "-"),
        refused({"ssh-keys", "add", "-file", "k.pub", "other.pub"}, "other.pub"),
        refused({"ssh-keys", "init", "now"}, "now"),
        refused({"search", "images", "ubuntu"}, "ubuntu"),
        refused({"object-storage", "session-key", "x"}, "x"),
        // The commands that are their group's default, named explicitly.
        refused({"projects", "list", "p1"}, "p1"),
        refused({"auth", "status", "me"}, "me"),
        refused({"dc", "list", "x"}, "x"),
        // auth: list and its alias, and add/remove with and without a resource word.
        refused({"auth", "list", "extra"}, "extra"),
        refused({"auth", "permissions", "extra"}, "extra"),
        refused({"auth", "add", "jane@example.com", "extra"}, "extra"),
        refused({"auth", "remove", "data-center", kUserId, kUserId}, kUserId),
        // config and init, which open no connection.
        refused({"config", "use", "test", "extra"}, "extra"),
        refused({"config", "show", "extra"}, "extra"),
        refused({"cfg", "current", "x"}, "x"),
        refused({"init", "extra"}, "extra"),
        refused({"init", "-disable-tls", "-remote-addr", "127.0.0.1:1", "extra"}, "extra"),
    };
    for (const auto& c : cases) runCase(c);
}

// Only the start of stderr is compared, because the search usage text follows the error. The test
// therefore sets up the server, home and run itself instead of building a CommandCase.
TEST(LeftoverWords, AnUnknownOptionAfterASearchCommandIsReportedWithTheSearchUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string option;
    };
    // The option field holds all the text between the fixed prefix and the usage heading, so the
    // first row also carries the suggestion line. In the second row "--nope" is expected back with
    // a single dash, as "-nope".
    const Case cases[] = {
        {{"search", "data-centers", "-regoin", "eu"}, "-regoin\ndid you mean \"-region\"?"},
        {{"search", "--vcpus", "2", "images", "--nope"}, "-nope"},
    };
    for (const auto& c : cases) {
        // A new server and home for each row keep the calls and configuration of one run out of
        // the next.
        RecordingServer server;
        TempHome home;
        TestContext context;
        // The address must be in the context before writeConfig stores it. Otherwise the run would
        // not be pointed at this server, and the check for no calls at the end would prove
        // nothing.
        context.remoteAddr = server.address();
        home.writeConfig(context);
        RunResult result = home.zarnctl(c.args).run();
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        EXPECT_TRUE(result.err.starts_with("flag provided but not defined: " + c.option + "\nsearch group usage:"))
            << result.err;
        server.expectNoCalls();
    }
}

// In the first row web-1 is the one ID that "vm get" reads, so "-json" is left over instead of
// choosing an output format.
TEST(LeftoverWords, AfterTheEndOfOptionsStillCount) {
    // "--" is consumed; an option-like word after it is a positional word.
    runCase(refused({"vm", "get", "--", "web-1", "-json"}, "-json"));
    // "vm list" reads no word, so the first leftover is reported. Were "--" itself counted as a
    // word, the message would name "--" and not "-x".
    runCase(refused({"vm", "list", "--", "-x"}, "-x"));
}

TEST(DataCenterName, SelectsTheDataCenterOfGetHostsAndClusters) {
    // Fields go by position: name, arguments, replies, expected requests, stdout, stderr, exit
    // status. Successful rows stop after stdout and leave the rest at their defaults. NAME lands
    // in id for GetDataCenter but in data_center_id for the two list calls. Giving the option and
    // NAME together is accepted only when they are equal, and the dc-ctx row shows that an option
    // repeating the context's value is not treated as absent.
    const CommandCase cases[] = {
        {"get by NAME",
         {"dc", "get", "eu-central-1"},
         {{rpcName("DataCenterService", "GetDataCenter"), text<v1::DataCenter>("id: \"eu-central-1\"")}},
         {{rpcName("DataCenterService", "GetDataCenter"), text<v1::GetDataCenterRequest>("id: \"eu-central-1\"")}},
         "id: eu-central-1\n"},
        {"hosts by NAME",
         {"data-centers", "hosts", "dc-a"},
         {{rpcName("DataCenterService", "ListHosts"), text<v1::ListHostsResponse>()}},
         {{rpcName("DataCenterService", "ListHosts"), text<v1::ListHostsRequest>("data_center_id: \"dc-a\"")}},
         "hosts: []\n"},
        {"clusters by NAME",
         {"dc", "clusters", "dc-b"},
         {{rpcName("DataCenterService", "ListClusters"), text<v1::ListClustersResponse>()}},
         {{rpcName("DataCenterService", "ListClusters"), text<v1::ListClustersRequest>("data_center_id: \"dc-b\"")}},
         "clusters: []\n"},
        {"the option and NAME agree",
         {"dc", "-data-center", "dc-a", "get", "dc-a"},
         {{rpcName("DataCenterService", "GetDataCenter"), text<v1::DataCenter>("id: \"dc-a\"")}},
         {{rpcName("DataCenterService", "GetDataCenter"), text<v1::GetDataCenterRequest>("id: \"dc-a\"")}},
         "id: dc-a\n"},
        {"the option and NAME differ",
         {"dc", "-data-center", "dc-a", "get", "dc-b"},
         {},
         {},
         "",
         "data center given twice: \"dc-a\" and \"dc-b\"\n",
         2},
        {"the option given as the context's value still counts as given",
         {"dc", "-data-center", "dc-ctx", "hosts", "dc-b"},
         {},
         {},
         "",
         "data center given twice: \"dc-ctx\" and \"dc-b\"\n",
         2},
        {"a second NAME is refused",
         {"dc", "get", "dc-a", "dc-b"},
         {},
         {},
         "",
         "unexpected argument \"dc-b\"\n",
         2},
    };
    for (const auto& c : cases) runCase(c);
}

// Merging works per key, not per option. The second option sets team=blue and tier=web; the third
// replaces team with green and leaves tier alone, so owner, team and tier all reach the request.
// In "--metadata=team=green" only the first equals sign ends the option name.
TEST(Metadata, RepeatedOptionMergesLeftToRight) {
    // The command line gives only the ID, machine type, image and metadata. The data center and
    // project come from the context, and the SSH key source, one vCPU and 2 GiB must be filled in
    // by the command, so changing those defaults breaks this test.
    v1::CreateVMRequest wanted;
    wanted.set_data_center_id("dc-ctx");
    wanted.set_machine_type("mt");
    wanted.set_project_id("p-ctx");
    wanted.set_vm_id("v1");
    wanted.set_ssh_key_source(v1::CreateVMRequest::SSH_KEY_SOURCE_PROJECT);
    wanted.set_boot_disk_image_id("img");
    wanted.set_vcpus(1);
    wanted.set_memory_gib(2);
    (*wanted.mutable_metadata())["owner"] = "Zoë";
    (*wanted.mutable_metadata())["team"] = "green";
    (*wanted.mutable_metadata())["tier"] = "web";

    // The expected request is a copy of the message built above. The success line is expected on
    // stderr, with stdout left empty.
    runCase({"three -metadata options, a later key wins",
             {"vm", "create", "-id", "v1", "-machine-type", "mt", "-image", "img", "-metadata", "owner=Zoë",
              "-metadata", "team=blue,tier=web", "--metadata=team=green"},
             {{rpcName("VMService", "CreateVM"), text<v1::CreateVMResponse>("id: \"v1\"")}},
             {{rpcName("VMService", "CreateVM"), std::make_shared<v1::CreateVMRequest>(wanted)}},
             "",
             "virtual machine created\n"});
}

// The exit status is 1 here, unlike the 2 for usage errors: the command line is valid and the
// file's content is what gets refused, still before any request is sent.
TEST(SshKeyFile, WithMoreThanOneKeyIsRefused) {
    // The trailing newline matters, since the rows join these strings directly; without it two
    // keys would run together on one line.
    const std::string one =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFkt4OyaCLfxsOQR5jNKfJUAo+4vs6YRLGIQhhOSgK+0 one@host\n";
    const std::string two =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJTKmTIVC/JbAJIOX2mwbPCnbx6Y/ciUPkKhuW2y9R8/ two@host\n";
    // caseContext() is spelled out only because the file list comes after it by position. In the
    // second row the comment, the "not a key" line and the blank line do not count, while the key
    // behind "no-pty" does. It is the same key as the first one, so the total of 3 also shows that
    // duplicates are counted separately.
    const CommandCase cases[] = {
        {"two keys",
         {"ssh-keys", "add", "-file", "@HOME@/keys.pub"},
         {},
         {},
         "",
         "@HOME@/keys.pub holds 2 keys; give a file with one key\n",
         1,
         caseContext(),
         {{"keys.pub", one + two}}},
        {"three keys among comments and a line that is no key",
         {"ssh-keys", "add", "-file", "@HOME@/keys.pub"},
         {},
         {},
         "",
         "@HOME@/keys.pub holds 3 keys; give a file with one key\n",
         1,
         caseContext(),
         {{"keys.pub", "# laptop\n" + one + "not a key\n\n" + two + "no-pty " + one}}},
    };
    for (const auto& c : cases) runCase(c);
}

}  // namespace
}  // namespace zarn::test
