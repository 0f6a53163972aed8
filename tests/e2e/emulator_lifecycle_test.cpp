// The built zarnctl against the built zarn-emulator, two processes on
// 127.0.0.1: whole flows of commands whose later steps see what the earlier
// ones did, the market search, keys and permissions, data centers and object
// storage, init in line mode, TLS, and the state file across a restart and a
// SIGKILL.
#include <google/protobuf/util/json_util.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "config/config.h"
#include "org/zarn/compute/v1/apikey.pb.h"
#include "org/zarn/compute/v1/auth.pb.h"
#include "org/zarn/compute/v1/datacenter.pb.h"
#include "org/zarn/compute/v1/network.pb.h"
#include "org/zarn/compute/v1/objectstorage.pb.h"
#include "org/zarn/compute/v1/project.pb.h"
#include "org/zarn/compute/v1/region.pb.h"
#include "org/zarn/compute/v1/vm.grpc.pb.h"
#include "support/emulator.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "support/test_ca.h"

namespace zarn::test {
namespace {

namespace cv1 = org::zarn::compute::v1;
using nlohmann::json;

// Drives zarnctl as a child process against a running emulator and checks exit status, both output
// streams and the state that is left behind. A test writes the emulator's address and key into a
// temporary home, runs commands through Zarnctl, and reads their JSON either into protobuf
// messages or into plain json values. The fixture gives each of its tests a new emulator and home,
// so tests share no state, while the steps inside one test depend on those before them and cannot
// be reordered. The init, TLS and state-file tests stand outside the fixture because they start
// the emulator with options of their own. Helpers that return a value record failures without
// stopping, so a test asserts for itself where going on would make no sense.
std::string commandLine(const std::vector<std::string>& args) {
    std::string line = "zarnctl";
    for (const auto& word : args) line += " " + word;
    return line;
}

// The answer of a command printed with -json, read back as its message.
template <class M>
M fromJson(const std::string& text) {
    M message;
    // The default options reject unknown fields, so a command that prints a field the message type
    // does not have fails here instead of passing unnoticed.
    google::protobuf::util::JsonParseOptions strict;
    auto status = google::protobuf::util::JsonStringToMessage(text, &message, strict);
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning
    // void. After a failure the caller goes on with whatever was parsed, often an empty message.
    EXPECT_TRUE(status.ok()) << status.ToString() << "\n" << text;
    return message;
}

json parsed(const std::string& text) {
    // The last argument turns exceptions off: bad JSON comes back as a discarded value, so the
    // failure is recorded with the full text and does not end the test with a throw.
    json value = json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << text;
    return value;
}

// The context that most tests use: the project shop in us-east-1, paid by
// the market's demo account.
TestContext shopContext(const Emulator& emulator) {
    // Returned by value, so a test can still change single fields before writing it, as the TLS
    // test does with disableTls.
    TestContext context = emulator.context();
    context.project = "shop";
    context.dataCenter = "us-east-1";
    context.billingAccount = "ba-demo";
    return context;
}

// Runs zarnctl in a home; the *Ok forms record a failure (with both streams)
// unless the command ends with status 0 and return standard output.
class Zarnctl {
public:
    // Keeps a reference to the home, which must outlive this object. In return, a config rewritten
    // in that home applies to the next command run through the same object.
    explicit Zarnctl(const TempHome& home) : home_(home) {}

    RunResult run(const std::vector<std::string>& args) const {
        Command command = home_.zarnctl(args);
        // Applied to each command anew, so a variable set once with setEnv holds for all later
        // runs of this object and leaves the test process's own environment alone.
        for (const auto& [name, value] : env_) command.env(name, value);
        return command.run();
    }

    std::string ok(const std::vector<std::string>& args) const {
        RunResult result = run(args);
        // Does not stop the test: the output is returned even after a failure, and the checks that
        // follow then run on it as well.
        EXPECT_EQ(result.exitCode, 0) << commandLine(args) << "\n" << describe(result);
        return result.out;
    }

    template <class M>
    M okJson(std::vector<std::string> args) const {
        // The option goes ahead of the command word, so {"vm", "get", "web-1"} runs as zarnctl
        // -json vm get web-1. The arguments are taken by value because of this insertion.
        args.insert(args.begin(), "-json");
        return fromJson<M>(ok(args));
    }

    // For answers that are compared as printed. Plain json keeps the difference between a text and
    // a number and shows fields that are absent, both of which a protobuf message would hide.
    json okRecord(std::vector<std::string> args) const {
        args.insert(args.begin(), "-json");
        return parsed(ok(args));
    }

    // A remote call the service refuses: status 1, the status message alone on
    // standard error, nothing on standard output.
    void refused(const std::vector<std::string>& args, const std::string& message) const {
        // Both streams are compared whole, so an extra warning on standard error or a half-written
        // answer on standard output fails the check too.
        RunResult result = run(args);
        EXPECT_EQ(result.exitCode, 1) << commandLine(args) << "\n" << describe(result);
        EXPECT_EQ(result.err, message + "\n") << commandLine(args);
        EXPECT_EQ(result.out, "") << commandLine(args);
    }

    void setEnv(const std::string& name, const std::string& value) { env_[name] = value; }

private:
    const TempHome& home_;
    std::map<std::string, std::string> env_;
};

// A fresh emulator and a home whose current context points at it.
class EmulatorLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no command runs against
        // an emulator that did not come up.
        ASSERT_TRUE(emulator.started()) << emulator.describeStart();
        home.writeConfig(shopContext(emulator));
    }

    void TearDown() override {
        // Ending the emulator is part of each fixture test: one that passed all its steps still
        // fails if the emulator does not exit with status 0.
        RunResult end = emulator.stop();
        EXPECT_EQ(end.exitCode, 0) << describe(end);
    }

    // The machine as the service keeps it, for what no command prints
    // (metadata, NICs, rules): one GetVM call with the emulator's key.
    cv1::VM serviceView(const std::string& id) {
        // A plain-text channel fits because the fixture starts its emulator without TLS options.
        // The call bypasses zarnctl, so it can also confirm what zarnctl printed.
        auto stub = cv1::VMService::NewStub(grpc::CreateChannel(emulator.address(), grpc::InsecureChannelCredentials()));
        grpc::ClientContext context;
        // gRPC metadata keys must be lower case; a capital letter here would make the call fail
        // before it is sent.
        context.AddMetadata("authorization", "Bearer " + emulator.apiKey());
        // Without a deadline a hanging emulator would block the whole test run; with it the call
        // ends with an error after ten seconds.
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
        cv1::GetVMRequest request;
        // The project is fixed, so a test must have created shop, and the machine in it, before it
        // calls this.
        request.set_project_id("shop");
        request.set_id(id);
        cv1::GetVMResponse answer;
        grpc::Status status = stub->GetVM(&context, request, &answer);
        EXPECT_TRUE(status.ok()) << status.error_message();
        return answer.vm();
    }

    // How many machines of a type the market still offers in a data center
    // for 2 vCPUs and 4 GiB, or -1 when it offers none.
    int offered(const std::string& machineType, const std::string& dataCenter) {
        // The size asked for decides which offers appear, so counts can only be compared between
        // calls with the same 2 vCPUs and 4 GiB.
        json offers = zarnctl.okRecord({"search", "--vcpus", "2", "--mem", "4"});
        for (const auto& offer : offers) {
            if (offer.value("machineType", "") == machineType && offer.value("dataCenterId", "") == dataCenter) {
                return offer.value("countVmAvailable", 0);
            }
        }
        // -1 lies below any real count. If a machine takes the last place and the offer
        // disappears, going from 1 to -1 still reads as less room.
        return -1;
    }

    Emulator emulator;
    TempHome home;
    // Must stay declared after home: members are built in order, and this one stores a reference
    // to home.
    Zarnctl zarnctl{home};
};

// One long life cycle. Refusals are placed between the successful steps to show which objects hold
// others in place, and the end checks that nothing is left over.
TEST_F(EmulatorLifecycle, ProjectNetworkFirewallMachineDisksImageAndBackToNothing) {
    // Project, paid by the context's billing account.
    auto project = zarnctl.okJson<cv1::Project>({"projects", "create", "shop"});
    EXPECT_EQ(project.id(), "shop");
    EXPECT_EQ(project.billing_account_id(), "ba-demo");
    EXPECT_EQ(project.create_by(), "demo@zarn.example");

    // Network with a medium router, in the context's data center.
    EXPECT_EQ(zarnctl.ok({"networks", "create", "-prefix", "10.20.0.0/24", "-instance-size", "medium", "backend"}),
              "{}\n");
    auto network = zarnctl.okJson<cv1::GetNetworkResponse>({"networks", "get", "backend"}).network();
    EXPECT_EQ(network.ip_range(), "10.20.0.0/24");
    EXPECT_EQ(network.size(), cv1::VROUTER_INSTANCE_MEDIUM);
    EXPECT_EQ(network.data_center_id(), "us-east-1");
    EXPECT_EQ(network.gateway(), "10.20.0.1");
    zarnctl.refused({"networks", "create", "-prefix", "10.20.0.128/25", "overlap"},
                    "cidr_prefix overlaps network backend (10.20.0.0/24)");

    // Security group: two rules added, the first deleted again by its id.
    auto group = zarnctl.okJson<cv1::CreateSecurityGroupResponse>({"security-groups", "create", "web"}).security_group();
    EXPECT_EQ(group.id(), "web");
    EXPECT_EQ(group.rules_size(), 0);
    zarnctl.okJson<cv1::UpdateSecurityGroupResponse>({"security-groups", "add-rule", "-security-group", "web",
                                                      "-protocol", "tcp", "-ports", "22", "-cidr-range", "0.0.0.0/0"});
    // The answer to an update carries the whole group, so this second answer holds both rules, in
    // the order they were added.
    group = zarnctl
                .okJson<cv1::UpdateSecurityGroupResponse>({"security-groups", "add-rule", "-security-group", "web",
                                                           "-protocol", "udp", "-direction", "outbound", "-ports",
                                                           "53", "-cidr-range", "10.0.0.0/8"})
                .security_group();
    ASSERT_EQ(group.rules_size(), 2) << group.ShortDebugString();
    // Copies, not references: group is assigned again by the delete below, and the rules' ids are
    // still needed after that.
    const auto ssh = group.rules(0);
    const auto dns = group.rules(1);
    EXPECT_EQ(ssh.protocol(), cv1::SecurityGroup::Rule::PROTOCOL_TCP);
    // The command for this rule gave no -direction, so this checks that inbound is the default.
    // The second rule names outbound itself.
    EXPECT_EQ(ssh.rule_type(), cv1::SecurityGroup::Rule::RULE_TYPE_INBOUND);
    EXPECT_EQ(ssh.ports(), "22");
    EXPECT_EQ(ssh.ip_range_cidr(), "0.0.0.0/0");
    EXPECT_EQ(dns.protocol(), cv1::SecurityGroup::Rule::PROTOCOL_UDP);
    EXPECT_EQ(dns.rule_type(), cv1::SecurityGroup::Rule::RULE_TYPE_OUTBOUND);
    EXPECT_FALSE(ssh.id().empty());
    // Rules are deleted by id, so two rules with the same id could not be told apart.
    EXPECT_NE(ssh.id(), dns.id());
    group = zarnctl
                .okJson<cv1::UpdateSecurityGroupResponse>(
                    {"security-groups", "delete-rule", "-security-group", "web", ssh.id()})
                .security_group();
    ASSERT_EQ(group.rules_size(), 1);
    EXPECT_EQ(group.rules(0).id(), dns.id());  // the kept rule keeps its id
    auto groups = zarnctl.okJson<cv1::ListSecurityGroupsResponse>({"security-groups", "list"});
    ASSERT_EQ(groups.security_groups_size(), 1);
    EXPECT_EQ(groups.security_groups(0).rules_size(), 1);

    // A machine on the network, behind the group, with metadata; it takes
    // room in the market.
    const int roomBefore = offered("std-a1", "us-east-1");
    // Uses run and not ok because creating a machine reports on standard error and leaves standard
    // output empty, and both streams are checked.
    RunResult created = zarnctl.run({"vm", "create", "-machine-type", "std-a1", "-image", "linux-server-24",
                                     "-boot-disk-class", "network", "-boot-disk-size", "20", "-id", "web-1",
                                     "-vcpus", "2", "-memory", "4", "-network", "backend", "-network-public-ip",
                                     "-security-group", "web", "-metadata", "role=frontend,tier=1"});
    ASSERT_EQ(created.exitCode, 0) << describe(created);
    EXPECT_EQ(created.out, "");
    EXPECT_EQ(created.err, "virtual machine created\n");
    EXPECT_LT(offered("std-a1", "us-east-1"), roomBefore);

    json listed = zarnctl.okRecord({"vm", "list"});
    ASSERT_TRUE(listed.is_array() && listed.size() == 1) << listed;
    json machine = listed[0];
    // The external address is checked by pattern only, as any host number in 203.0.113.x will do.
    // It is then removed so that the remaining fields can be compared exactly.
    EXPECT_TRUE(std::regex_match(machine.value("externalIP", ""), std::regex("203\\.0\\.113\\.[0-9]+"))) << machine;
    machine.erase("externalIP");
    EXPECT_EQ(machine, json::parse(R"({"id": "web-1", "region": "us-east", "internalIP": "10.20.0.2", "vcpus": 2,
        "memoryGb": 4, "activeState": "running", "initState": "ready", "image": "linux-server-24"})"));
    // listed[0] still has its external address, since only the copy in machine lost it. The list
    // and get must therefore agree on that address too.
    EXPECT_EQ(zarnctl.okRecord({"vm", "get", "web-1"}), listed[0]);

    cv1::VM kept = serviceView("web-1");
    EXPECT_EQ(kept.metadata().size(), 2u);
    EXPECT_EQ(kept.metadata().at("role"), "frontend");
    EXPECT_EQ(kept.metadata().at("tier"), "1");
    ASSERT_EQ(kept.nics_size(), 1);
    EXPECT_EQ(kept.nics(0).network_id(), "backend");
    EXPECT_EQ(std::vector<std::string>(kept.nics(0).security_group_ids().begin(), kept.nics(0).security_group_ids().end()),
              std::vector<std::string>{"web"});
    // The machine shows the rules of its group as they stand now. The ssh rule was deleted before
    // the machine was created, so only the dns rule is expected.
    ASSERT_EQ(kept.rules_size(), 1);
    EXPECT_EQ(kept.rules(0).id(), dns.id());

    // Both deletes are tried while web-1 exists and must change nothing; the same two commands
    // succeed at the end of the test.
    zarnctl.refused({"networks", "delete", "backend"}, "network backend is in use by vm web-1");
    zarnctl.refused({"projects", "delete", "shop"}, "project shop still has 1 vm");

    // A storage disk: attached, two snapshots, reverted to the first, detached.
    EXPECT_EQ(zarnctl.ok({"disks", "create-storage", "-size-gib", "10", "data-1"}), "{}\n");
    EXPECT_EQ(zarnctl.ok({"disks", "attach", "-vm", "web-1", "data-1"}), "{}\n");
    auto disks = zarnctl.okJson<cv1::ListVMDisksResponse>({"vm", "list-disks", "web-1"});
    // The boot disk came with the machine, under the machine's id plus "-boot", and is listed
    // ahead of the disk attached later.
    ASSERT_EQ(disks.disks_size(), 2) << disks.ShortDebugString();
    EXPECT_EQ(disks.disks(0).id(), "web-1-boot");
    EXPECT_EQ(disks.disks(0).disk_type(), cv1::Disk::DISK_TYPE_BOOT);
    EXPECT_EQ(disks.disks(0).size_gib(), 20);
    EXPECT_EQ(disks.disks(0).public_image_id(), "linux-server-24");
    EXPECT_EQ(disks.disks(1).id(), "data-1");
    EXPECT_EQ(disks.disks(1).disk_type(), cv1::Disk::DISK_TYPE_STORAGE);
    EXPECT_EQ(disks.disks(1).disk_state(), cv1::Disk::DISK_STATE_USED);

    for (const char* snapshot : {"snap-1", "snap-2"}) {
        EXPECT_EQ(zarnctl.ok({"disks", "create-snapshot", "-vm", "web-1", "-disk", "data-1", snapshot}), "{}\n");
    }
    // Returns a list, not a single id, so that no active snapshot or two active ones would also
    // fail the comparison. It checks each time that both snapshots exist, which shows that a
    // revert to snap-1 does not remove the newer snap-2.
    auto activeSnapshot = [&] {
        auto snapshots = zarnctl.okJson<cv1::ListDiskSnapshotsResponse>({"disks", "list-snapshots", "-disk", "data-1"});
        std::vector<std::string> active;
        for (const auto& s : snapshots.snapshots()) {
            if (s.active()) active.push_back(s.id());
        }
        EXPECT_EQ(snapshots.snapshots_size(), 2);
        return active;
    };
    // Creating a snapshot makes it the active one, so after snap-1 and snap-2 the second is active
    // until the revert.
    EXPECT_EQ(activeSnapshot(), std::vector<std::string>{"snap-2"});
    EXPECT_EQ(zarnctl.ok({"disks", "revert-snapshot", "-vm", "web-1", "-disk", "data-1", "-snapshot", "snap-1"}),
              "{}\n");
    EXPECT_EQ(activeSnapshot(), std::vector<std::string>{"snap-1"});

    EXPECT_EQ(zarnctl.ok({"disks", "detach", "data-1"}), "{}\n");
    auto detached = zarnctl.okJson<cv1::GetDiskResponse>({"disks", "get", "data-1"});
    EXPECT_EQ(detached.disk().vm_id(), "");
    EXPECT_EQ(detached.disk().disk_state(), cv1::Disk::DISK_STATE_READY);
    EXPECT_EQ(detached.snapshots_size(), 2);  // the snapshots stay with the disk
    // Only the boot disk is left on the machine.
    EXPECT_EQ(zarnctl.okJson<cv1::ListVMDisksResponse>({"vm", "list-disks", "web-1"}).disks_size(), 1);

    // A private image of the machine; a second machine boots from it and shows
    // it as its image.
    auto image = zarnctl.okJson<cv1::CreatePrivateVMImageResponse>({"vm", "save-image", "-vm", "web-1", "web-image"});
    EXPECT_EQ(image.image().id(), "web-image");
    EXPECT_EQ(image.image().data_center_id(), "us-east-1");
    // The image takes the size of the boot disk, 20 GiB. The 10 GiB data disk was detached before
    // and plays no part.
    EXPECT_EQ(image.image().size_gib(), 20);
    auto images = zarnctl.okJson<cv1::ListPrivateVMImagesResponse>({"vm", "list-images"});
    ASSERT_EQ(images.images_size(), 1);
    EXPECT_EQ(images.images(0).id(), "web-image");
    EXPECT_EQ(images.total_count(), 1);
    // Machine type, image and id are enough; size, disk and network options are left out. Fatal on
    // failure, because the next steps look at and delete web-2.
    ASSERT_EQ(zarnctl.run({"vm", "create", "-machine-type", "std-a1", "-image", "web-image", "-id", "web-2"}).exitCode, 0);
    EXPECT_EQ(zarnctl.okRecord({"vm", "get", "web-2"}).value("image", ""), "web-image");
    // web-2 has to go before the end of the test, where the machine list must be empty and the
    // market's room must be back at its first value.
    EXPECT_EQ(zarnctl.ok({"vm", "delete", "web-2"}), "{}\n");
    EXPECT_EQ(zarnctl.ok({"vm", "delete-image", "web-image"}), "{}\n");
    EXPECT_EQ(zarnctl.okJson<cv1::ListPrivateVMImagesResponse>({"vm", "list-images"}).images_size(), 0);
    zarnctl.refused({"vm", "delete-image", "web-image"}, "image web-image not found");

    // Stop and start, seen through get; stopping twice is refused.
    EXPECT_EQ(zarnctl.ok({"vm", "stop", "web-1"}), "{}\n");
    // The line breaks on both sides make the search match a complete line of the default output,
    // not a part of a longer one.
    EXPECT_NE(zarnctl.ok({"vm", "get", "web-1"}).find("\nactiveState: stopped\n"), std::string::npos);
    zarnctl.refused({"vm", "stop", "web-1"}, "vm web-1 is already stopped");
    EXPECT_EQ(zarnctl.ok({"vm", "start", "web-1"}), "{}\n");
    EXPECT_EQ(zarnctl.okRecord({"vm", "get", "web-1"}).value("activeState", ""), "running");

    // Delete everything; the project goes last, once it has no machine.
    EXPECT_EQ(zarnctl.ok({"vm", "delete", "web-1"}), "{}\n");
    EXPECT_EQ(zarnctl.ok({"vm", "list"}), "[]\n");
    zarnctl.refused({"vm", "get", "web-1"}, "vm web-1 not found");
    EXPECT_EQ(offered("std-a1", "us-east-1"), roomBefore);  // the room is free again
    // With web-1 gone the network is no longer in use, and the delete that was refused above now
    // succeeds. The same holds for the project further down.
    zarnctl.ok({"networks", "delete", "backend"});
    zarnctl.ok({"security-groups", "delete", "web"});
    zarnctl.ok({"disks", "delete", "data-1"});
    zarnctl.ok({"projects", "delete", "shop"});
    EXPECT_EQ(zarnctl.okJson<cv1::ListProjectsResponse>({"projects", "list"}).projects_size(), 0);
}

// A price as a whole number of millionths, read exactly from its text.
long long millionths(const std::string& price) {
    // Whole numbers let sums of prices be compared for equality, which floating point would not
    // allow reliably. For example, "0.0145" has the fraction "0145", padded to "014500", and gives
    // 14500.
    std::smatch m;
    EXPECT_TRUE(std::regex_match(price, m, std::regex("([0-9]+)(?:\\.([0-9]{1,6}))?"))) << price;
    // A text that is no price, such as the empty one used for a missing field, records a failure
    // and gives -1. Leaving here also keeps stoll from throwing on an empty text.
    if (m.empty()) return -1;
    std::string fraction = m[2].str();
    // Zeros are added on the right, so "0.01" becomes 010000 millionths and not 1. The pattern
    // allows at most six digits, so resize never cuts any off.
    fraction.resize(6, '0');
    return std::stoll(m[1].str()) * 1000000 + std::stoll(fraction);
}

std::set<std::string> ids(const json& items) {
    // A set, so the order of the items does not matter. An item without an id adds an empty text,
    // which makes the comparison fail instead of being skipped.
    std::set<std::string> out;
    for (const auto& item : items) out.insert(item.value("id", ""));
    return out;
}

// vm describe: the whole machine as the service keeps it, the metadata
// given at create among it, in each format.
TEST_F(EmulatorLifecycle, DescribeShowsTheWholeMachineWithItsMetadata) {
    zarnctl.okJson<cv1::Project>({"projects", "create", "shop"});
    RunResult created = zarnctl.run({"vm", "create", "-machine-type", "std-a1", "-image", "linux-server-24", "-id",
                                     "web-1", "-metadata", "role=frontend,tier=1"});
    ASSERT_EQ(created.exitCode, 0) << describe(created);

    // The strict reading in fromJson also shows that describe prints the VM message itself, with
    // no fields beyond it.
    auto vm = fromJson<cv1::VM>(zarnctl.ok({"-json", "vm", "describe", "web-1"}));
    EXPECT_EQ(vm.id(), "web-1");
    EXPECT_EQ(vm.machine_type(), "std-a1");
    EXPECT_EQ(vm.datacenter_id(), "us-east-1");
    EXPECT_GT(vm.price_hr(), 0);
    // No disk option was given at create, yet the machine must have a boot disk.
    EXPECT_FALSE(vm.boot_disk().id().empty());
    EXPECT_EQ(vm.metadata().size(), 2u);
    EXPECT_EQ(vm.metadata().at("role"), "frontend");
    EXPECT_EQ(vm.metadata().at("tier"), "1");
    EXPECT_EQ(vm.metadata().at("role"), serviceView("web-1").metadata().at("role"));

    const std::string yaml = zarnctl.ok({"vm", "describe", "web-1"});
    // With -e, yq ends with a nonzero status when the expression gives false or null. The exit
    // code alone therefore tells whether the output is readable YAML with both values in it.
    RunResult read = Command(located("yq"), {"-e", R"(.metadata.role == "frontend" and .machineType == "std-a1")"})
                         .stdinText(yaml)
                         .run();
    EXPECT_EQ(read.exitCode, 0) << yaml;

    const std::string table = zarnctl.ok({"-o", "table", "vm", "describe", "web-1"});
    // Only the header and the start of the row are compared, since the row ends in an external
    // address that is not fixed. The two line breaks counted next are the header and a single row.
    EXPECT_TRUE(table.starts_with("ID     MACHINE TYPE  REGION ID  VCPUS  MEMORY  GPU QUANTITY  ACTIVE STATE  "
                                  "EXTERNAL IP ADDRESS\nweb-1  std-a1        "))
        << table;
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 2) << table;
    // Column names are accepted in either case and after the machine id. They are printed in the
    // order given, with spaces for underscores, and a map such as metadata appears as JSON in its
    // cell.
    EXPECT_EQ(zarnctl.ok({"vm", "describe", "web-1", "-columns", "machine_type,DATACENTER_ID,metadata"}),
              "MACHINE TYPE  DATACENTER ID  METADATA\n"
              "std-a1        us-east-1      {\"role\":\"frontend\",\"tier\":\"1\"}\n");
    zarnctl.refused({"vm", "describe", "web-9"}, "vm web-9 not found");
    RunResult missing = zarnctl.run({"vm", "describe"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "a VM ID argument is required for the describe command\n");
}

TEST_F(EmulatorLifecycle, SearchShowsTheCatalogWithExactDecimalPrices) {
    // CPU machines for 2 vCPUs and 4 GiB, cheapest first; prices are the
    // service's decimal texts, and each total is the sum of its parts.
    json offers = zarnctl.okRecord({"search", "--vcpus", "2", "--mem", "4"});
    ASSERT_TRUE(offers.is_array() && offers.size() >= 4) << offers;
    // Carries the total of the offer before. Each total must be at least as high, so equal prices
    // are allowed and a cheaper offer further down fails.
    long long previous = 0;
    for (const auto& offer : offers) {
        SCOPED_TRACE(offer.dump());
        // For a machine without GPUs these fields must be absent altogether, not present with a
        // zero or an empty text.
        EXPECT_FALSE(offer.contains("gpuModel") || offer.contains("gpuPriceHr") || offer.contains("totalGpuPriceHr"));
        EXPECT_GT(offer.value("countVmAvailable", 0), 0);
        EXPECT_EQ(offer.value("vcpus", 0), 2);
        EXPECT_EQ(offer.value("memoryGib", 0), 4);
        long long total = millionths(offer.value("totalPriceHr", ""));
        EXPECT_EQ(total, millionths(offer.value("totalVcpuPriceHr", "")) +
                             millionths(offer.value("totalMemoryPriceHr", "")) +
                             millionths(offer.value("totalStoragePriceHr", "")));
        // Two vCPUs were asked for, so the total is twice the unit price: 2 * 14500 = 29000
        // millionths for std-a1, printed as 0.0290.
        EXPECT_EQ(millionths(offer.value("totalVcpuPriceHr", "")), 2 * millionths(offer.value("vcpuPriceHr", "")));
        EXPECT_GE(total, previous);
        previous = total;
    }
    json std1;
    for (const auto& offer : offers) {
        if (offer.value("machineType", "") == "std-a1" && offer.value("dataCenterId", "") == "us-east-1") std1 = offer;
    }
    // std1 stays null when no offer matches, and this stops the test before erase, which throws on
    // a null value.
    ASSERT_TRUE(std1.is_object()) << offers;
    std1.erase("countVmAvailable");
    // The figures add up: 4 * 0.0021 = 0.0084 for memory and 2 * 0.0145 = 0.0290 for vCPUs,
    // together 0.0374. No storage was asked for, so that part is 0.0000. The differing numbers of
    // decimals are compared as text.
    EXPECT_EQ(std1, json::parse(R"({"cpuModel": "Arcadia 7543", "dataCenterId": "us-east-1", "machineType": "std-a1",
        "memoryGib": 4, "memoryGibPriceHr": "0.0021", "storageGibPriceHr": "0.000110", "totalMemoryPriceHr": "0.0084",
        "totalPriceHr": "0.0374", "totalStoragePriceHr": "0.0000", "totalVcpuPriceHr": "0.0290",
        "vcpuPriceHr": "0.0145", "vcpus": 2})"));
    // In YAML too the prices stay texts, trailing zeros and all.
    std::string yaml = zarnctl.ok({"search", "--vcpus", "2", "--mem", "4"});
    // The quotes matter: without them a YAML reader would take 0.0290 for a number and drop the
    // last zero.
    EXPECT_NE(yaml.find("\n  totalVcpuPriceHr: \"0.0290\"\n  vcpuPriceHr: \"0.0145\"\n"), std::string::npos) << yaml;

    // GPU machines for one GPU, in one region.
    json gpuOffers = zarnctl.okRecord({"search", "--region", "us-east", "--vcpus", "4", "--mem", "16", "--gpus", "1"});
    ASSERT_TRUE(gpuOffers.is_array() && !gpuOffers.empty()) << gpuOffers;
    for (const auto& offer : gpuOffers) {
        SCOPED_TRACE(offer.dump());
        // rfind with position 0 can only match at the very start, so a result of 0 means that the
        // text begins with this prefix.
        EXPECT_EQ(offer.value("dataCenterId", "").rfind("us-east-", 0), 0u);
        EXPECT_EQ(offer.value("machineType", "").rfind("gpu-", 0), 0u);
        EXPECT_EQ(offer.value("gpus", 0), 1);
        EXPECT_FALSE(offer.value("gpuModel", "").empty());
        // With a single GPU the total equals the unit price, so the two texts can be compared
        // directly.
        EXPECT_EQ(offer.value("totalGpuPriceHr", ""), offer.value("gpuPriceHr", ""));
        EXPECT_EQ(millionths(offer.value("totalPriceHr", "")),
                  millionths(offer.value("totalVcpuPriceHr", "")) + millionths(offer.value("totalMemoryPriceHr", "")) +
                      millionths(offer.value("totalGpuPriceHr", "")) +
                      millionths(offer.value("totalStoragePriceHr", "")));
    }

    EXPECT_EQ(ids(zarnctl.okRecord({"search", "images"})["images"]),
              (std::set<std::string>{"linux-server-24", "linux-server-22", "linux-minimal-24", "linux-gpu-24"}));
    EXPECT_EQ(ids(zarnctl.okRecord({"search", "regions"})["regions"]),
              (std::set<std::string>{"us-east", "eu-central", "ap-southeast"}));
    EXPECT_EQ(ids(zarnctl.okRecord({"search", "data-centers"})["dataCenters"]),
              (std::set<std::string>{"us-east-1", "us-east-2", "eu-central-1", "eu-central-2", "ap-southeast-1"}));
    auto european = zarnctl.okJson<cv1::ListVMDataCentersResponse>({"search", "--region", "eu-central", "data-centers"});
    ASSERT_EQ(european.data_centers_size(), 2);
    for (const auto& dc : european.data_centers()) {
        EXPECT_EQ(dc.region_id(), "eu-central");
        EXPECT_EQ(dc.network_pricing_size(), 3) << dc.ShortDebugString();
    }
}

TEST_F(EmulatorLifecycle, AGeneratedKeyWorksUntilDeletedAndAnUnknownKeyIsRefused) {
    auto generated = zarnctl.okJson<cv1::ApiKey>({"api-keys", "create", "ci-key"});
    EXPECT_EQ(generated.id(), "ci-key");
    // Fatal, because the rest of the test signs in with this key and searches the listing for it.
    ASSERT_FALSE(generated.key().empty());
    EXPECT_NE(generated.key(), emulator.apiKey());
    std::string listing = zarnctl.ok({"-json", "api-keys", "list"});
    EXPECT_EQ(ids(parsed(listing)["apiKeys"]), (std::set<std::string>{"emulator", "ci-key"}));
    EXPECT_EQ(listing.find(generated.key()), std::string::npos);  // a key is shown once, at creation

    // The new key in a configuration of its own acts as the same user.
    TempHome ciHome;
    TestContext ci = emulator.context();
    ci.apiKey = generated.key();
    ci.keyName = "ci";
    ciHome.writeConfig(ci);
    Zarnctl withNewKey(ciHome);
    EXPECT_EQ(withNewKey.ok({"auth"}), "demo@zarn.example\n");
    withNewKey.ok({"projects", "create", "-billing-account", "ba-demo", "from-ci"});
    // Read with the first key: the project made with the new key shows up, so both keys belong to
    // one user.
    EXPECT_EQ(ids(zarnctl.okRecord({"projects", "list"})["projects"]), std::set<std::string>{"from-ci"});

    // Deleted, it stops working at once; a key never issued never worked.
    EXPECT_EQ(zarnctl.ok({"api-keys", "delete", "ci-key"}), "");
    withNewKey.refused({"projects", "list"}, "invalid api key");
    ci.apiKey = "zk_never_issued";
    // Only the file changes; withNewKey refers to the same home and sends the unknown key from its
    // next command on.
    ciHome.writeConfig(ci);
    withNewKey.refused({"projects", "list"}, "invalid api key");
    withNewKey.refused({"auth"}, "invalid api key");
    zarnctl.refused({"api-keys", "delete", "ci-key"}, "api key ci-key not found");
}

TEST_F(EmulatorLifecycle, PermissionsAddedAreListedAndRemoved) {
    zarnctl.ok({"projects", "create", "shop"});
    // "project" as the resource word: the context's project.
    EXPECT_EQ(zarnctl.ok({"auth", "add", "-role", "editor", "project", "ann@example.com"}), "");
    // No -role is given here, and the list below shows that bob becomes a viewer.
    EXPECT_EQ(zarnctl.ok({"auth", "add", "-project", "shop", "bob@example.com"}), "");
    auto listed = zarnctl.okJson<cv1::ListUserPermissionsResponse>({"auth", "list", "-project", "shop"});
    std::vector<std::pair<std::string, cv1::Role>> holders;
    for (const auto& p : listed.project_permissions()) holders.emplace_back(p.user_email(), p.permission_role());
    // The order counts: the project's creator comes first as owner, then the others as they were
    // added. The index used for ann's user id below relies on it.
    EXPECT_EQ(holders, (std::vector<std::pair<std::string, cv1::Role>>{
                           {"demo@zarn.example", cv1::OWNER}, {"ann@example.com", cv1::EDITOR},
                           {"bob@example.com", cv1::VIEWER}}));
    EXPECT_EQ(listed.data_center_permissions_size(), 0);
    // `auth list` with no option lists the context's project too.
    EXPECT_EQ(zarnctl.okJson<cv1::ListUserPermissionsResponse>({"auth", "list"}).project_permissions_size(), 3);

    // A role is withdrawn by user id and role.
    const std::string annId = listed.project_permissions(1).user_id();
    // Without -role the call does not match ann's editor role and is refused, so her permission
    // stays until the role is named. This refusal prints the error with a prefix and its code,
    // unlike the others in these tests.
    zarnctl.refused({"auth", "remove", "-project", "shop", annId},
                    "error removing auth permission: rpc error: code = NotFound desc = permission not found");
    EXPECT_EQ(zarnctl.ok({"auth", "remove", "-project", "shop", "-role", "editor", annId}), "");
    listed = zarnctl.okJson<cv1::ListUserPermissionsResponse>({"auth", "list", "-project", "shop"});
    ASSERT_EQ(listed.project_permissions_size(), 2);
    // bob moves up from index 2 to 1 once ann's entry is gone.
    EXPECT_EQ(listed.project_permissions(1).user_email(), "bob@example.com");
}

TEST_F(EmulatorLifecycle, DataCenterCreatedBesideTheMarketsWithHostsAndClusters) {
    auto created = zarnctl.okJson<cv1::DataCenter>(
        {"data-centers", "create", "-region", "eu-central", "-controller", "fe-1", "my-dc"});
    EXPECT_EQ(created.id(), "my-dc");
    EXPECT_EQ(created.region_id(), "eu-central");
    EXPECT_EQ(created.billing_account_id(), "ba-demo");  // from the context
    EXPECT_EQ(created.one_frontend_id(), "fe-1");
    EXPECT_EQ(created.create_by(), "demo@zarn.example");
    zarnctl.refused({"dc", "create", "-region", "eu-central", "-controller", "fe-1", "my-dc"},
                    "data center my-dc already exists");

    // get is the default command, for the group's -data-center.
    std::string shown = zarnctl.ok({"-json", "dc", "-data-center", "my-dc"});
    // Comparing the serialized bytes covers all the fields at once, so what was stored must equal
    // what create answered.
    EXPECT_EQ(fromJson<cv1::DataCenter>(shown).SerializeAsString(), created.SerializeAsString());
    auto all = zarnctl.okJson<cv1::ListDataCentersResponse>({"data-centers", "list"});
    std::vector<std::string> order;
    for (const auto& dc : all.data_centers()) order.push_back(dc.id());
    // The market's own data centers keep their places and the new one is added at the end.
    EXPECT_EQ(order, (std::vector<std::string>{"us-east-1", "us-east-2", "eu-central-1", "eu-central-2",
                                               "ap-southeast-1", "my-dc"}));
    // The new data center has no hosts yet.
    EXPECT_EQ(zarnctl.ok({"dc", "-data-center", "my-dc", "hosts"}), "hosts: []\n");
    EXPECT_EQ(zarnctl.ok({"dc", "-data-center", "my-dc", "clusters"}), "clusters: []\n");

    // A market data center: its clusters sum up its hosts, machine type by
    // machine type, at the prices the search shows.
    auto hosts = zarnctl.okJson<cv1::ListHostsResponse>({"dc", "-data-center", "us-east-1", "hosts"});
    auto clusters = zarnctl.okJson<cv1::ListClustersResponse>({"dc", "-data-center", "us-east-1", "clusters"});
    ASSERT_GT(hosts.hosts_size(), 0);
    ASSERT_GT(clusters.clusters_size(), 0);
    // The same figures are worked out here from the single hosts, to be held against what the
    // service reports for each cluster.
    std::map<std::string, int> hostsPerType, offlinePerType;
    for (const auto& host : hosts.hosts()) {
        ++hostsPerType[host.machine_type()];
        if (!host.online()) ++offlinePerType[host.machine_type()];
    }
    std::map<std::string, int> clusterSizes, clusterProblems;
    for (const auto& cluster : clusters.clusters()) {
        clusterSizes[cluster.machine_type()] = cluster.host_count();
        clusterProblems[cluster.machine_type()] = cluster.host_problem_count();
        if (cluster.machine_type() == "std-a1") {
            EXPECT_EQ(cluster.vcpu_price_hr().value(), "0.0145");
        }
    }
    // Comparing the maps checks both the counts and that neither side has a machine type the other
    // lacks.
    EXPECT_EQ(clusterSizes, hostsPerType);
    // A type missing among the clusters reads as 0 here, which cannot equal an offline count of 1
    // or more, so it fails too.
    for (const auto& [type, offline] : offlinePerType) EXPECT_EQ(clusterProblems[type], offline) << type;
    zarnctl.refused({"dc", "-data-center", "nowhere-1", "hosts"}, "data center nowhere-1 not found");
}

TEST_F(EmulatorLifecycle, ObjectStorageActivatedWithUserKeyBucketAndSessionKey) {
    zarnctl.ok({"projects", "create", "shop"});
    EXPECT_EQ(zarnctl.okJson<cv1::ListObjectStorageBucketsResponse>({"object-storage", "list-buckets"}).buckets_size(),
              0);
    EXPECT_EQ(zarnctl.ok({"object-storage", "activate"}), "{}\n");  // the context's project and data center
    zarnctl.refused({"object-storage", "activate"},
                    "object storage is already active for project shop in data center us-east-1");

    auto buckets = zarnctl.okJson<cv1::ListObjectStorageBucketsResponse>({"object-storage", "list-buckets"});
    ASSERT_EQ(buckets.buckets_size(), 1);
    const auto bucket = buckets.buckets(0);
    // The bucket comes from the activation, with an id made of "default-" and the data center's
    // id. No command created it.
    EXPECT_EQ(bucket.id(), "default-us-east-1");
    EXPECT_EQ(bucket.data_center_id(), "us-east-1");
    EXPECT_EQ(bucket.project_id(), "shop");
    EXPECT_FALSE(bucket.endpoint().empty());
    EXPECT_EQ(zarnctl.okJson<cv1::ObjectStorageBucket>({"object-storage", "get-bucket", "default-us-east-1"})
                  .SerializeAsString(),
              bucket.SerializeAsString());

    EXPECT_EQ(zarnctl.okJson<cv1::ObjectStorageUser>({"object-storage", "add-user", "backup"}).id(), "backup");
    auto key = zarnctl.okJson<cv1::ObjectStorageKey>({"object-storage", "add-user-key", "backup"});
    EXPECT_EQ(key.id(), "backup");
    EXPECT_FALSE(key.access_key().empty());
    EXPECT_FALSE(key.secret_key().empty());
    // A key is removed by user and access key together, and the second attempt shows that the
    // first one really took it away.
    EXPECT_EQ(zarnctl.ok({"object-storage", "remove-user-key", "backup", key.access_key()}), "{}\n");
    zarnctl.refused({"object-storage", "remove-user-key", "backup", key.access_key()},
                    "access key " + key.access_key() + " not found");

    auto session = zarnctl.okJson<cv1::GetObjectStorageSessionKeyResponse>({"object-storage", "session-key"});
    EXPECT_FALSE(session.access_key().empty());
    EXPECT_FALSE(session.secret_key().empty());
    EXPECT_FALSE(session.session_token().empty());
    // The session key is for the same endpoint as the bucket, so a client can use the two
    // together.
    EXPECT_EQ(session.endpoint(), bucket.endpoint());

    EXPECT_EQ(zarnctl.ok({"object-storage", "remove-user", "backup"}), "{}\n");
    zarnctl.refused({"object-storage", "add-user-key", "backup"}, "object storage user backup not found");
}

TEST(EmulatorInit, LineModeInitAgainstTheEmulatorThenVmListWithTheSavedContext) {
    // With this option the emulator begins with the projects seed-00001 and seed-00002, which
    // gives init something to choose from.
    Emulator emulator({"--seed", "2"});
    ASSERT_TRUE(emulator.started()) << emulator.describeStart();
    TempHome home;
    // The key, then project, data center and billing account by text or
    // position, and the default context name (the key's id).
    const std::string answers = emulator.apiKey() + "\nseed-00002\nus-east-1\n1\n\n";
    // Run without Zarnctl, because init needs its answers on standard input, one line for each
    // prompt. The project and the data center are answered by text, the billing account by its
    // position 1, and the empty last line accepts the default name.
    RunResult init = home.zarnctl({"init", "-remote-addr", emulator.address(), "-disable-tls"})
                         .stdinText(answers)
                         .run();
    ASSERT_EQ(init.exitCode, 0) << describe(init);
    EXPECT_NE(init.err.find("API key \"emulator\", created at "), std::string::npos) << init.err;
    EXPECT_NE(init.err.find("config file saved " + home.configPath() + "\n"), std::string::npos) << init.err;
    EXPECT_EQ(init.out.find(emulator.apiKey()), std::string::npos);  // the key is never echoed
    // The menu goes to standard output, while the notices checked above go to standard error.
    // Skipping is numbered as one more choice after the projects.
    EXPECT_NE(init.out.find("  1) seed-00001\n  2) seed-00002\n  3) skip this step\n"), std::string::npos) << init.out;

    auto config = loadConfig(home.configPath());
    // Fatal, since the lines below read through config, which holds a value only when loading
    // succeeded.
    ASSERT_TRUE(config.ok()) << config.error().text();
    ASSERT_EQ(config->keys.size(), 1u);
    EXPECT_EQ(config->keys[0].name, "emulator");
    EXPECT_EQ(config->keys[0].apiKey, emulator.apiKey());
    EXPECT_EQ(config->keys[0].remoteAddr, emulator.address());
    EXPECT_TRUE(config->keys[0].disableTls);
    ASSERT_EQ(config->contexts.size(), 1u);
    const ContextConfig& saved = config->contexts[0];
    EXPECT_EQ(saved.name, "emulator");
    EXPECT_EQ(saved.key, "emulator");
    EXPECT_EQ(saved.projectId, "seed-00002");
    EXPECT_EQ(saved.dataCenterId, "us-east-1");
    EXPECT_EQ(saved.billingAccountId, "ba-demo");
    EXPECT_EQ(config->currentContext, "emulator");

    // The saved context alone carries the next commands: project, data center.
    Zarnctl zarnctl(home);
    EXPECT_EQ(zarnctl.ok({"vm", "list"}), "[]\n");
    EXPECT_EQ(zarnctl.run({"vm", "create", "-machine-type", "std-a1", "-image", "linux-minimal-24", "-id", "box"})
                  .exitCode,
              0);
    json machines = zarnctl.okRecord({"vm", "list"});
    ASSERT_EQ(machines.size(), 1u) << machines;
    EXPECT_EQ(machines[0].value("id", ""), "box");
    EXPECT_EQ(machines[0].value("region", ""), "us-east");
    // An explicit -project wins over the saved context: box was created in seed-00002, so the
    // other project is still empty.
    EXPECT_EQ(zarnctl.okRecord({"vm", "list", "-project", "seed-00001"}), json::array());
}

TEST(EmulatorTls, ZarnctlTrustsTheEmulatorThroughTheTestCa) {
    TempHome home;
    // The authority keeps its files inside the home, so home is declared first and outlives both
    // it and the emulator that uses the certificate.
    TestCa ca(home.file("ca"));
    ServerCertificate certificate = ca.issueLocalhost();
    Emulator emulator({"--tls-cert", certificate.certPath, "--tls-key", certificate.keyPath});
    ASSERT_TRUE(emulator.started()) << emulator.describeStart();
    TestContext context = shopContext(emulator);
    // Turns on the encrypted connection that the other tests leave off; the emulator was started
    // with a certificate and has to be reached that way.
    context.disableTls = false;
    home.writeConfig(context);

    Zarnctl zarnctl(home);
    // OpenSSL takes its default trusted certificates from the file this variable names. The child
    // process thus accepts the test authority while the system's own store stays as it is.
    zarnctl.setEnv("SSL_CERT_FILE", ca.certPath());
    EXPECT_EQ(zarnctl.ok({"auth"}), "demo@zarn.example\n");
    zarnctl.ok({"projects", "create", "shop"});
    EXPECT_EQ(ids(zarnctl.okRecord({"projects", "list"})["projects"]), std::set<std::string>{"shop"});
    EXPECT_EQ(zarnctl.ok({"vm", "list"}), "[]\n");
}

// Starts an emulator on the state file and points the home at it. A restart
// passes the key the state holds: the emulator keeps it and prints none.
std::unique_ptr<Emulator> startOn(const std::string& state, const TempHome& home, const std::string& knownKey = "") {
    auto emulator = std::make_unique<Emulator>(std::vector<std::string>{"--state", state},
                                               std::map<std::string, std::string>{}, knownKey);
    // A function with a return value cannot use ASSERT, so callers check started() again before
    // they go on.
    EXPECT_TRUE(emulator->started()) << emulator->describeStart();
    // Written again at each start, so that commands reach the new process with the address and key
    // it really has.
    home.writeConfig(shopContext(*emulator));
    return emulator;
}

TEST(EmulatorState, WhatWasAnsweredSurvivesACleanRestartAndASigkill) {
    // The whole sequence runs once for each file name, with a fresh home and state file, and the
    // trace tells which round failed.
    for (const char* name : {"state.bin", "state.json"}) {
        SCOPED_TRACE(name);
        TempHome home;
        const std::string state = home.file(name);
        Zarnctl zarnctl(home);

        auto emulator = startOn(state, home);
        ASSERT_TRUE(emulator->started());
        // Copied, because the Emulator it comes from is replaced below and the restarts need the
        // key handed to them.
        const std::string key = emulator->apiKey();
        zarnctl.ok({"projects", "create", "shop"});
        zarnctl.ok({"networks", "create", "-prefix", "10.30.0.0/24", "backend"});
        ASSERT_EQ(zarnctl.run({"vm", "create", "-machine-type", "std-a1", "-image", "linux-server-24", "-id", "web-1",
                               "-network", "backend", "-metadata", "role=db"})
                      .exitCode,
                  0);
        // The reference for both restarts: the full record, external address included, must come
        // back unchanged.
        const json machine = zarnctl.okRecord({"vm", "get", "web-1"});
        const std::string ciKey = zarnctl.okJson<cv1::ApiKey>({"api-keys", "create", "ci-key"}).key();
        RunResult stopped = emulator->stop();
        EXPECT_EQ(stopped.exitCode, 0) << describe(stopped);
        EXPECT_NE(stopped.err.find("stopped on SIGTERM"), std::string::npos) << stopped.err;

        // A clean restart: everything is back, the generated key included,
        // and no new key is printed.
        emulator = startOn(state, home, key);
        ASSERT_TRUE(emulator->started());
        // The output is compared whole, so a second line with a newly made key would fail the
        // check.
        EXPECT_EQ(emulator->printedSoFar(), "address " + emulator->address() + "\n");
        EXPECT_EQ(zarnctl.okRecord({"vm", "get", "web-1"}), machine);
        EXPECT_EQ(zarnctl.okJson<cv1::GetNetworkResponse>({"networks", "get", "backend"}).network().ip_range(),
                  "10.30.0.0/24");
        {
            // A home of its own keeps this key apart from the one the main home uses. The command
            // succeeds only if the emulator still knows a key that was generated before the
            // restart.
            TempHome ciHome;
            TestContext ci = emulator->context();
            ci.apiKey = ciKey;
            ciHome.writeConfig(ci);
            EXPECT_EQ(Zarnctl(ciHome).ok({"auth"}), "demo@zarn.example\n");
        }

        // Changes answered just before a SIGKILL are not lost.
        zarnctl.ok({"vm", "stop", "web-1"});
        zarnctl.ok({"disks", "create-storage", "-size-gib", "5", "data-1"});
        // SIGKILL cannot be caught, so the process gets no chance to save on its way out. Whatever
        // is found after the next start must have been written before the kill.
        RunResult killed = emulator->kill();
        EXPECT_EQ(killed.termSignal, SIGKILL) << describe(killed);

        // The right side runs first, so the new process starts while the old Emulator object still
        // exists. The old process must therefore be ended beforehand, or two would work on one
        // state file.
        emulator = startOn(state, home, key);
        ASSERT_TRUE(emulator->started());
        json after = zarnctl.okRecord({"vm", "get", "web-1"});
        EXPECT_EQ(after.value("activeState", ""), "stopped");
        // The stop was meant to change this one field. Putting the old value back lets the whole
        // record be compared with the one taken before the first restart.
        after["activeState"] = machine["activeState"];
        EXPECT_EQ(after, machine);  // nothing else changed
        EXPECT_EQ(zarnctl.okJson<cv1::GetDiskResponse>({"disks", "get", "data-1"}).disk().size_gib(), 5);
        EXPECT_EQ(zarnctl.okJson<cv1::ListProjectsResponse>({"projects", "list"}).projects_size(), 1);
        // Only the owner may read or write the file, since it holds API keys. The mode is checked
        // after the restarts, so it must have survived the rewriting.
        EXPECT_EQ(home.fileMode(name), mode_t(0600));
        RunResult last = emulator->stop();
        EXPECT_EQ(last.exitCode, 0) << describe(last);
    }
}

}  // namespace
}  // namespace zarn::test
