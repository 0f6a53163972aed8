// The emulator's services over real gRPC on 127.0.0.1: keys, projects, the
// life of a machine with its network, rules and disks, undoing failed
// changes, the state file across restarts, and injected faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "addresses.h"
#include "emulator_fixture.h"

namespace zarn::emu {
namespace {

using testing::describe;
using testing::kTestKey;
using testing::RunningEmulator;
using grpc::StatusCode;

// Stores the status first, so the call is made once even though its result is used twice. On
// failure it prints the text of the expression and returns from the enclosing function, which
// therefore has to return void. The do-while wrapper makes the macro act as one statement that
// ends with a semicolon.
#define ASSERT_OK(expr)                                  \
    do {                                                 \
        grpc::Status s_ = (expr);                        \
        ASSERT_TRUE(s_.ok()) << #expr << ": " << describe(s_); \
    } while (0)

// Compares the whole message, so a change in the wording of a service breaks the tests that use
// this. A mismatch is recorded and the test goes on.
void expectStatus(const grpc::Status& s, StatusCode code, const std::string& message) {
    EXPECT_EQ(s.error_code(), code) << describe(s);
    EXPECT_EQ(s.error_message(), message);
}

// Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. If the
// call fails, the failure is recorded and the caller gets back whatever out holds, so later steps
// that need the project will fail as well.
cv1::Project createProject(RunningEmulator& emu, cv1::ProjectService::Stub& stub, const std::string& id) {
    cv1::CreateProjectRequest r;
    r.mutable_project()->set_id(id);
    r.mutable_project()->set_billing_account_id("ba-demo");
    cv1::Project out;
    grpc::Status s = emu.call(stub, &cv1::ProjectService::Stub::CreateProject, r, &out);
    EXPECT_TRUE(s.ok()) << describe(s);
    return out;
}

// Gives each test a new directory for its state files, under the aliases EmulatorRollback and
// EmulatorState below. The emulators are locals of the test body, so they are destroyed before
// TearDown removes the directory.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zarn-emu-state-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST(EmulatorAuth, KeysAreCheckedGeneratedUsedAndDeleted) {
    RunningEmulator emu;
    auto auth = emu.stub<cv1::AuthService>();
    auto keys = emu.stub<cv1::ApiKeyService>();
    cv1::Profile profile;
    // The last argument is the API key to send. An empty string sends none and gets a different
    // message from a wrong key; leaving the argument out, as in the third call, uses a key the
    // emulator accepts.
    expectStatus(emu.call(*auth, &cv1::AuthService::Stub::Get, {}, &profile, ""), StatusCode::UNAUTHENTICATED,
                 "missing api key");
    expectStatus(emu.call(*auth, &cv1::AuthService::Stub::Get, {}, &profile, "zk_wrong"),
                 StatusCode::UNAUTHENTICATED, "invalid api key");
    ASSERT_OK(emu.call(*auth, &cv1::AuthService::Stub::Get, {}, &profile));
    EXPECT_EQ(profile.email_address(), "demo@zarn.example");

    cv1::GenerateApiKeyRequest generate;
    generate.set_apikey_id("ci-runner");
    cv1::ApiKey fresh;
    ASSERT_OK(emu.call(*keys, &cv1::ApiKeyService::Stub::GenerateApiKey, generate, &fresh));
    EXPECT_EQ(fresh.id(), "ci-runner");
    ASSERT_GT(fresh.key().size(), 20u);
    ASSERT_OK(emu.call(*auth, &cv1::AuthService::Stub::Get, {}, &profile, fresh.key()));
    // The same request a second time, so the id is taken. The failed call does not touch fresh,
    // whose key is still needed further down.
    expectStatus(emu.call(*keys, &cv1::ApiKeyService::Stub::GenerateApiKey, generate, &fresh),
                 StatusCode::ALREADY_EXISTS, "api key ci-runner already exists");
    // Upper case letters and an underscore are refused as a malformed id, before the question of a
    // duplicate comes up.
    generate.set_apikey_id("CI_Runner");
    EXPECT_EQ(emu.call(*keys, &cv1::ApiKeyService::Stub::GenerateApiKey, generate, &fresh).error_code(),
              StatusCode::INVALID_ARGUMENT);

    // A key is checked without another one, and lists never show the keys themselves.
    cv1::VerifyApiKeyRequest verify;
    verify.set_key(fresh.key());
    cv1::ApiKey verified;
    ASSERT_OK(emu.call(*keys, &cv1::ApiKeyService::Stub::VerifyApiKey, verify, &verified, ""));
    EXPECT_EQ(verified.id(), "ci-runner");
    cv1::ListApiKeysResponse list;
    ASSERT_OK(emu.call(*keys, &cv1::ApiKeyService::Stub::ListApiKeys, {}, &list));
    // Two keys: the one these calls are made with, and ci-runner.
    ASSERT_EQ(list.total_count(), 2);
    for (const auto& k : list.api_keys()) EXPECT_TRUE(k.key().empty());

    cv1::DeleteApiKeyRequest remove;
    remove.set_name("ci-runner");
    google::protobuf::Empty empty;
    ASSERT_OK(emu.call(*keys, &cv1::ApiKeyService::Stub::DeleteApiKey, remove, &empty));
    // Deletion takes effect at once: the key that worked above is now answered like one that never
    // existed.
    expectStatus(emu.call(*auth, &cv1::AuthService::Stub::Get, {}, &profile, fresh.key()),
                 StatusCode::UNAUTHENTICATED, "invalid api key");
    // The call itself needs no key, so this status is about the key being verified.
    EXPECT_EQ(emu.call(*keys, &cv1::ApiKeyService::Stub::VerifyApiKey, verify, &verified, "").error_code(),
              StatusCode::UNAUTHENTICATED);
}

TEST(EmulatorProjects, PagesByOpaqueTokensAndChecksNames) {
    // The second argument seeds 120 projects, which gives the page count below something to work
    // on.
    RunningEmulator emu({}, 120);
    auto projects = emu.stub<cv1::ProjectService>();
    std::vector<std::string> seen;
    std::string token;
    // An empty token asks for the first page, and an empty token in the answer marks the last.
    // With 50 to a page, 120 projects come as 50, 50 and 20, so three pages. The limit of 10 ends
    // the loop if the tokens never run out.
    int pages = 0;
    do {
        cv1::ListProjectsRequest r;
        r.set_page_token(token);
        r.set_page_size(50);
        cv1::ListProjectsResponse page;
        ASSERT_OK(emu.call(*projects, &cv1::ProjectService::Stub::ListProjects, r, &page));
        for (const auto& p : page.projects()) seen.push_back(p.id());
        token = page.page_token();
        ++pages;
    } while (!token.empty() && pages < 10);
    EXPECT_EQ(pages, 3);
    ASSERT_EQ(seen.size(), 120u);
    EXPECT_EQ(seen.front(), "seed-00001");
    EXPECT_EQ(seen.back(), "seed-00120");

    cv1::ListProjectsRequest bad;
    // A token the service did not hand out is an error; it does not start the list over.
    bad.set_page_token("not-a-token");
    cv1::ListProjectsResponse page;
    expectStatus(emu.call(*projects, &cv1::ProjectService::Stub::ListProjects, bad, &page),
                 StatusCode::INVALID_ARGUMENT, "invalid page_token");

    cv1::CreateProjectRequest create;
    create.mutable_project()->set_id("My_Project");
    create.mutable_project()->set_billing_account_id("ba-demo");
    cv1::Project created;
    auto s = emu.call(*projects, &cv1::ProjectService::Stub::CreateProject, create, &created);
    EXPECT_EQ(s.error_code(), StatusCode::INVALID_ARGUMENT);
    // Compares the beginning of the message, up to the quoted id, and leaves the rest of the
    // wording free.
    EXPECT_EQ(s.error_message().rfind("invalid project.id \"My_Project\"", 0), 0u) << s.error_message();
    create.mutable_project()->set_id("seed-00001");
    expectStatus(emu.call(*projects, &cv1::ProjectService::Stub::CreateProject, create, &created),
                 StatusCode::ALREADY_EXISTS, "project seed-00001 already exists");
    // A valid and unused id, so the missing billing account is the one thing left to refuse.
    create.mutable_project()->set_id("fresh");
    create.mutable_project()->clear_billing_account_id();
    expectStatus(emu.call(*projects, &cv1::ProjectService::Stub::CreateProject, create, &created),
                 StatusCode::INVALID_ARGUMENT, "project.billing_account_id is required");
}

// The whole life of a machine, as the lifecycle end to end test will drive it.
TEST(EmulatorMachines, LiveFromProjectToDeletion) {
    RunningEmulator emu;
    auto projects = emu.stub<cv1::ProjectService>();
    auto networks = emu.stub<cv1::NetworkService>();
    auto vms = emu.stub<cv1::VMService>();
    google::protobuf::Empty empty;
    // The network, group, machine and disk below all name this project, so it has to come first.
    createProject(emu, *projects, "shop");

    cv1::CreateNetworkRequest net;
    net.set_project_id("shop");
    net.set_data_center_id("us-east-1");
    net.set_id("backend");
    net.set_cidr_prefix("10.1.0.0/24");
    cv1::CreateNetworkResponse netOut;
    ASSERT_OK(emu.call(*networks, &cv1::NetworkService::Stub::CreateNetwork, net, &netOut));
    net.set_id("overlap");
    net.set_cidr_prefix("10.1.0.128/25");
    expectStatus(emu.call(*networks, &cv1::NetworkService::Stub::CreateNetwork, net, &netOut),
                 StatusCode::FAILED_PRECONDITION, "cidr_prefix overlaps network backend (10.1.0.0/24)");

    cv1::CreateSecurityGroupRequest group;
    group.mutable_security_group()->set_project_id("shop");
    group.mutable_security_group()->set_data_center_id("us-east-1");
    group.mutable_security_group()->set_id("web");
    cv1::CreateSecurityGroupResponse groupOut;
    ASSERT_OK(emu.call(*networks, &cv1::NetworkService::Stub::CreateSecurityGroup, group, &groupOut));
    // Rules come back with ids the service gave them; old rules keep theirs.
    cv1::UpdateSecurityGroupRequest update;
    *update.mutable_security_group() = groupOut.security_group();
    // The update begins with the group as the service returned it and adds a rule without an id,
    // which the service has to supply.
    auto* rule = update.mutable_security_group()->add_rules();
    rule->set_protocol(cv1::SecurityGroup::Rule::PROTOCOL_TCP);
    rule->set_ports("80,443");
    rule->set_rule_type(cv1::SecurityGroup::Rule::RULE_TYPE_INBOUND);
    rule->set_ip_range_cidr("0.0.0.0/0");
    cv1::UpdateSecurityGroupResponse updated;
    ASSERT_OK(emu.call(*networks, &cv1::NetworkService::Stub::UpdateSecurityGroup, update, &updated));
    ASSERT_EQ(updated.security_group().rules_size(), 1);
    const std::string ruleId = updated.security_group().rules(0).id();
    EXPECT_FALSE(ruleId.empty());
    *update.mutable_security_group() = updated.security_group();
    update.mutable_security_group()->add_rules()->CopyFrom(updated.security_group().rules(0));
    // The copy still has the id of the first rule. Clearing it marks the rule as new; otherwise
    // two rules would share an id.
    update.mutable_security_group()->mutable_rules(1)->clear_id();
    update.mutable_security_group()->mutable_rules(1)->set_ports("22");
    ASSERT_OK(emu.call(*networks, &cv1::NetworkService::Stub::UpdateSecurityGroup, update, &updated));
    ASSERT_EQ(updated.security_group().rules_size(), 2);
    // Order and identity are both kept: the old rule stays first with its id, and the new one gets
    // an id of its own.
    EXPECT_EQ(updated.security_group().rules(0).id(), ruleId);
    EXPECT_NE(updated.security_group().rules(1).id(), ruleId);
    // The rule still carries port 22 from the step before, and ICMP has no ports. The refusal
    // names the rule by its index, and the stored group keeps its two TCP rules, which the machine
    // shows later.
    update.mutable_security_group()->mutable_rules(1)->set_protocol(cv1::SecurityGroup::Rule::PROTOCOL_ICMP);
    expectStatus(emu.call(*networks, &cv1::NetworkService::Stub::UpdateSecurityGroup, update, &updated),
                 StatusCode::INVALID_ARGUMENT, "rules[1].ports applies to tcp and udp rules only");

    cv1::CreateVMRequest create;
    create.set_project_id("shop");
    create.set_data_center_id("us-east-1");
    create.set_machine_type("std-a1");
    create.set_vm_id("web-1");
    create.set_boot_disk_image_id("linux-server-24");
    create.set_vcpus(2);
    create.set_memory_gib(4);
    // This size returns twice below: in the hourly price of the machine and as the size of the
    // image made from it.
    create.mutable_boot_disk()->set_size_gib(20);
    create.mutable_boot_disk()->set_storage_class(cv1::Disk::STORAGE_CLASS_LOCAL);
    auto* nic = create.add_nics();
    nic->set_network_id("backend");
    nic->set_assign_public_ip(true);
    nic->add_security_group_ids("web");
    (*create.mutable_metadata())["role"] = "frontend";
    cv1::CreateVMResponse created;
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::CreateVM, create, &created));
    EXPECT_EQ(created.id(), "web-1");
    // The answer to the create call shows the passing state. With the default options it is over
    // by the time GetVM asks, which then sees running.
    EXPECT_EQ(created.vm().active_state(), "creating");
    expectStatus(emu.call(*vms, &cv1::VMService::Stub::CreateVM, create, &created), StatusCode::ALREADY_EXISTS,
                 "vm web-1 already exists");

    cv1::GetVMRequest get;
    get.set_project_id("shop");
    get.set_id("web-1");
    cv1::GetVMResponse got;
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::GetVM, get, &got));
    // A reference into got, so got must not be filled by another call while vm is in use.
    const cv1::VM& vm = got.vm();
    EXPECT_EQ(vm.active_state(), "running");
    // The request named just the data center us-east-1; the service adds the region it belongs to.
    EXPECT_EQ(vm.region_id(), "us-east");
    EXPECT_EQ(vm.public_image_id(), "linux-server-24");
    EXPECT_EQ(vm.metadata().at("role"), "frontend");
    EXPECT_EQ(vm.boot_disk().size_gib(), 20);
    ASSERT_EQ(vm.nics_size(), 1);
    // The service picks the address, so the test checks that it lies within the network and not
    // which one it is.
    EXPECT_TRUE(parseCidr4("10.1.0.0/24")->contains(*parseIpv4(vm.nics(0).internal_ip_address())));
    EXPECT_FALSE(vm.external_ip_address().empty());
    // The machine shows the rules of its group web: ports 80,443 and port 22. The refused ICMP
    // change left no trace.
    EXPECT_EQ(vm.rules_size(), 2);
    EXPECT_FLOAT_EQ(vm.price_hr(), 0.0396f);  // the offer for 2 vCPUs, 4 GiB and 20 GiB of storage

    cv1::StopVMRequest stop;
    stop.set_project_id("shop");
    stop.set_id("web-1");
    cv1::StopVMResponse stopped;
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::StopVM, stop, &stopped));
    // Stopping a stopped machine is an error, not a silent success.
    expectStatus(emu.call(*vms, &cv1::VMService::Stub::StopVM, stop, &stopped), StatusCode::FAILED_PRECONDITION,
                 "vm web-1 is already stopped");
    cv1::StartVMRequest start;
    start.set_project_id("shop");
    start.set_id("web-1");
    cv1::StartVMResponse started;
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::StartVM, start, &started));

    // A storage disk: attach, snapshot, grow, revert, detach.
    cv1::CreateStorageDiskRequest disk;
    disk.set_project_id("shop");
    disk.set_data_center_id("us-east-1");
    disk.mutable_disk()->set_id("data");
    disk.mutable_disk()->set_size_gib(50);
    cv1::CreateStorageDiskResponse diskOut;
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::CreateStorageDisk, disk, &diskOut));
    cv1::AttachStorageDiskRequest attach;
    attach.set_project_id("shop");
    attach.set_id("data");
    attach.set_vm_id("web-1");
    cv1::AttachStorageDiskResponse attached;
    // The attachment has to come before the snapshot, resize and revert, which name the disk
    // together with web-1.
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::AttachStorageDisk, attach, &attached));
    cv1::CreateDiskSnapshotRequest snap;
    snap.set_project_id("shop");
    snap.set_id("data");
    snap.set_snapshot_id("before-upgrade");
    snap.set_vm_id("web-1");
    cv1::CreateDiskSnapshotResponse snapped;
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::CreateDiskSnapshot, snap, &snapped));
    cv1::ResizeVMDiskRequest grow;
    grow.set_project_id("shop");
    grow.set_id("web-1");
    grow.set_disk_id("data");
    // Grows the disk from 50 to 80 GiB after the snapshot was taken, so that the revert has a
    // difference to undo.
    grow.set_size_gib(80);
    cv1::ResizeVMDiskResponse grown;
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::ResizeVMDisk, grow, &grown));
    cv1::RevertDiskRequest revert;
    revert.set_project_id("shop");
    revert.set_id("data");
    revert.set_snapshot_id("before-upgrade");
    revert.set_vm_id("web-1");
    cv1::RevertDiskResponse reverted;
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::RevertDisk, revert, &reverted));
    cv1::GetDiskRequest getDisk;
    getDisk.set_project_id("shop");
    getDisk.set_id("data");
    cv1::GetDiskResponse diskNow;
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::GetDisk, getDisk, &diskNow));
    // The size is back to the 50 GiB of the snapshot, not the 80 it had grown to. The revert
    // leaves the disk attached and marks the snapshot it went back to as active.
    EXPECT_EQ(diskNow.disk().size_gib(), 50);
    EXPECT_EQ(diskNow.disk().vm_id(), "web-1");
    EXPECT_EQ(diskNow.disk().disk_state(), cv1::Disk::DISK_STATE_USED);
    ASSERT_EQ(diskNow.snapshots_size(), 1);
    EXPECT_TRUE(diskNow.snapshots(0).active());

    cv1::CreatePrivateVMImageRequest image;
    image.set_project_id("shop");
    image.set_vm_id("web-1");
    image.set_id("web-golden");
    cv1::CreatePrivateVMImageResponse imageOut;
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::CreatePrivateVMImage, image, &imageOut));
    // The image takes its size from the boot disk of 20 GiB, not from the attached data disk of
    // 50.
    EXPECT_EQ(imageOut.image().size_gib(), 20);

    // Machines hold a project, a network and a group in place.
    cv1::DeleteProjectRequest dropProject;
    dropProject.set_id("shop");
    // The same two delete requests are sent again once the machine is gone and must then succeed,
    // which shows that the machine was what held them back.
    expectStatus(emu.call(*projects, &cv1::ProjectService::Stub::DeleteProject, dropProject, &empty),
                 StatusCode::FAILED_PRECONDITION, "project shop still has 1 vm");
    cv1::DeleteNetworkRequest dropNetwork;
    dropNetwork.set_project_id("shop");
    dropNetwork.set_id("backend");
    cv1::DeleteNetworkResponse droppedNetwork;
    expectStatus(emu.call(*networks, &cv1::NetworkService::Stub::DeleteNetwork, dropNetwork, &droppedNetwork),
                 StatusCode::FAILED_PRECONDITION, "network backend is in use by vm web-1");

    cv1::TerminateVMRequest terminate;
    terminate.set_project_id("shop");
    terminate.set_id("web-1");
    cv1::TerminateVMResponse terminated;
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::TerminateVM, terminate, &terminated));
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::GetDisk, getDisk, &diskNow));
    // Terminating the machine releases the attached disk but does not delete it: it has no machine
    // any more and is ready for another.
    EXPECT_TRUE(diskNow.disk().vm_id().empty());
    EXPECT_EQ(diskNow.disk().disk_state(), cv1::Disk::DISK_STATE_READY);
    cv1::ListDisksRequest listDisks;
    listDisks.set_project_id("shop");
    cv1::ListDisksResponse disks;
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::ListDisks, listDisks, &disks));
    EXPECT_EQ(disks.total_count(), 1);  // the boot disk went with the machine

    ASSERT_OK(emu.call(*networks, &cv1::NetworkService::Stub::DeleteNetwork, dropNetwork, &droppedNetwork));
    // The data disk counted above still exists at this point. Unlike a machine, it does not keep
    // the project from being deleted.
    ASSERT_OK(emu.call(*projects, &cv1::ProjectService::Stub::DeleteProject, dropProject, &empty));
    cv1::ListVMsRequest listVms;
    listVms.set_project_id("shop");
    cv1::ListVMsResponse vmList;
    // Listing inside a deleted project is an error, so a caller can tell it from a project without
    // machines.
    expectStatus(emu.call(*vms, &cv1::VMService::Stub::ListVMs, listVms, &vmList), StatusCode::NOT_FOUND,
                 "project shop not found");
}

TEST(EmulatorMachines, PassingStatesLastTheTransitionDelay) {
    RuntimeOptions options;
    // One hour, or 3,600,000 ms, is far longer than the test runs, so the machine is still in its
    // passing state at each later call.
    options.transitionDelayMs = 60 * 60 * 1000;
    RunningEmulator emu(options);
    auto projects = emu.stub<cv1::ProjectService>();
    auto vms = emu.stub<cv1::VMService>();
    createProject(emu, *projects, "slow");
    cv1::CreateVMRequest create;
    create.set_project_id("slow");
    create.set_data_center_id("eu-central-2");
    // This request leaves out the boot disk settings and the network interfaces; the create call
    // is accepted without them.
    create.set_machine_type("std-m2");
    create.set_vm_id("db");
    create.set_boot_disk_image_id("linux-minimal-24");
    create.set_vcpus(1);
    create.set_memory_gib(2);
    cv1::CreateVMResponse created;
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::CreateVM, create, &created));
    cv1::GetVMRequest get;
    get.set_project_id("slow");
    get.set_id("db");
    cv1::GetVMResponse got;
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::GetVM, get, &got));
    EXPECT_EQ(got.vm().active_state(), "creating");
    EXPECT_EQ(got.vm().init_state(), "creating");
    cv1::StopVMRequest stop;
    stop.set_project_id("slow");
    stop.set_id("db");
    cv1::StopVMResponse stopped;
    // A machine in a passing state cannot be stopped, and the refusal names the state it is in.
    expectStatus(emu.call(*vms, &cv1::VMService::Stub::StopVM, stop, &stopped), StatusCode::FAILED_PRECONDITION,
                 "vm db is creating");
}

using EmulatorRollback = ScratchDir;

// Undone from a copy in memory, or from the state last saved.
TEST_F(EmulatorRollback, AFailedCreateLeavesNothingBehind) {
    // An empty path keeps the state in memory. The emulator is created inside the loop, so the
    // second pass starts without the project and can create thrifty again.
    for (const std::string& statePath : {std::string(), dir_ + "/state.bin"}) {
        SCOPED_TRACE(statePath.empty() ? "in memory" : "with a state file");
        RuntimeOptions options;
        options.statePath = statePath;
        RunningEmulator emu(options);
        auto projects = emu.stub<cv1::ProjectService>();
        auto vms = emu.stub<cv1::VMService>();
        createProject(emu, *projects, "thrifty");
        cv1::CreateVMRequest create;
        create.set_project_id("thrifty");
        create.set_data_center_id("us-east-1");
        create.set_machine_type("std-a1");
        create.set_vm_id("cheap");
        create.set_boot_disk_image_id("linux-server-24");
        create.set_vcpus(2);
        create.set_memory_gib(4);
        // Far below what this size costs: the cheapest offer for 2 vCPUs and 4 GiB in the search
        // test is 0.0340 an hour. The create call therefore fails on price.
        create.mutable_max_price_hr()->set_value("0.01");
        cv1::CreateVMResponse created;
        auto s = emu.call(*vms, &cv1::VMService::Stub::CreateVM, create, &created);
        EXPECT_EQ(s.error_code(), StatusCode::FAILED_PRECONDITION) << describe(s);
        EXPECT_NE(s.error_message().find("above max_price_hr 0.01"), std::string::npos) << s.error_message();
        cv1::ListDisksRequest listDisks;
        listDisks.set_project_id("thrifty");
        cv1::ListDisksResponse disks;
        ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::ListDisks, listDisks, &disks));
        // A boot disk belongs to the machine being created, so one left in this list would mean
        // the failed change was undone in part.
        EXPECT_EQ(disks.total_count(), 0);

        // Each case breaks one field of a request that is otherwise good, and expects the message
        // for that field.
        struct Case {
            std::function<void(cv1::CreateVMRequest&)> change;
            StatusCode code;
            std::string message;
        } cases[] = {
            {[](auto& r) { r.clear_vm_id(); }, StatusCode::INVALID_ARGUMENT, "vm_id is required"},
            {[](auto& r) { r.set_machine_type("huge"); }, StatusCode::NOT_FOUND,
             "machine type huge not found in data center us-east-1"},
            {[](auto& r) { r.set_boot_disk_image_id("nope"); }, StatusCode::NOT_FOUND, "image nope not found"},
            {[](auto& r) { r.set_data_center_id("moon-1"); }, StatusCode::NOT_FOUND, "data center moon-1 not found"},
            {[](auto& r) { r.set_project_id("ghost"); }, StatusCode::NOT_FOUND, "project ghost not found"},
            {[](auto& r) { r.set_gpus(1); }, StatusCode::INVALID_ARGUMENT, "machine type std-a1 has no gpus"},
            {[](auto& r) { r.set_vcpus(4096); }, StatusCode::RESOURCE_EXHAUSTED,
             "no capacity left for machine type std-a1 in data center us-east-1"},
        };
        for (const auto& c : cases) {
            // Works on a copy, so the changes do not add up from case to case. The price limit is
            // removed because it would be a second reason to refuse.
            cv1::CreateVMRequest r = create;
            r.clear_max_price_hr();
            c.change(r);
            expectStatus(emu.call(*vms, &cv1::VMService::Stub::CreateVM, r, &created), c.code, c.message);
        }
        ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::ListDisks, listDisks, &disks));
        // Still no disk after seven more refusals, whichever step of the create call turned the
        // request down.
        EXPECT_EQ(disks.total_count(), 0);
    }
}

using EmulatorState = ScratchDir;

TEST_F(EmulatorState, SurvivesARestartWithItsKeys) {
    RuntimeOptions options;
    // Both emulators get the same options and so the same state file. The first is destroyed at
    // the end of the inner block, before the second one opens it.
    options.statePath = dir_ + "/state.json";
    std::string generatedKey;
    {
        RunningEmulator emu(options);
        auto projects = emu.stub<cv1::ProjectService>();
        auto keys = emu.stub<cv1::ApiKeyService>();
        createProject(emu, *projects, "kept");
        cv1::GenerateApiKeyRequest generate;
        generate.set_apikey_id("laptop");
        cv1::ApiKey key;
        ASSERT_OK(emu.call(*keys, &cv1::ApiKeyService::Stub::GenerateApiKey, generate, &key));
        // Copied out of the block because the key is needed after the restart, and lists do not
        // show it.
        generatedKey = key.key();
    }
    RunningEmulator again(options);
    auto projects = again.stub<cv1::ProjectService>();
    cv1::ListProjectsResponse list;
    // Calling with the generated key tests two things at once: the new emulator still accepts the
    // key, and it still knows the project.
    ASSERT_OK(again.call(*projects, &cv1::ProjectService::Stub::ListProjects, {}, &list, generatedKey));
    ASSERT_EQ(list.projects_size(), 1);
    EXPECT_EQ(list.projects(0).id(), "kept");
    // The file holds digests of keys, never a key.
    std::ifstream in(options.statePath);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a string.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(generatedKey), std::string::npos);
    EXPECT_EQ(text.find(kTestKey), std::string::npos);
}

TEST(EmulatorFaults, NamedMethodsFailOrAnswerLate) {
    RuntimeOptions options;
    // Two faults, separated by a semicolon: a method may be named with or without its service, and
    // the part after the equals sign is a status code or, after @, a delay. add returns a value
    // that tests false when it accepts the text.
    ASSERT_FALSE(options.faults.add("VMService/ListVMs=UNAVAILABLE;ListRegions=@3s"));
    RunningEmulator emu(options);
    auto vms = emu.stub<cv1::VMService>();
    auto regions = emu.stub<cv1::RegionService>();
    cv1::ListVMsRequest list;
    // No project with this id was created. The injected fault is answered first, so the call gives
    // UNAVAILABLE and not NOT_FOUND.
    list.set_project_id("any");
    cv1::ListVMsResponse listed;
    expectStatus(emu.call(*vms, &cv1::VMService::Stub::ListVMs, list, &listed), StatusCode::UNAVAILABLE,
                 "injected fault");
    cv1::ListPublicVMImagesResponse images;
    // Another method of the same service is not affected: the fault applies to the named method.
    ASSERT_OK(emu.call(*vms, &cv1::VMService::Stub::ListPublicVMImages, {}, &images));
    EXPECT_EQ(images.images_size(), 4);
    cv1::ListRegionsResponse regionList;
    // The client waits 200 ms while the answer is held back for 3 s, so the call ends on its
    // deadline.
    EXPECT_EQ(emu.call(*regions, &cv1::RegionService::Stub::ListRegions, {}, &regionList, kTestKey, 200).error_code(),
              StatusCode::DEADLINE_EXCEEDED);
}

TEST(EmulatorAccess, PermissionsObjectStorageAndSshKeys) {
    RunningEmulator emu;
    auto projects = emu.stub<cv1::ProjectService>();
    auto auth = emu.stub<cv1::AuthService>();
    auto storage = emu.stub<cv1::ObjectStorageService>();
    auto ssh = emu.stub<cv1::SshKeyService>();
    google::protobuf::Empty empty;
    createProject(emu, *projects, "team");

    cv1::AddUserPermissionRequest add;
    add.set_project_id("team");
    add.set_user_email("bo@example.com");
    add.set_role(cv1::VIEWER);
    ASSERT_OK(emu.call(*auth, &cv1::AuthService::Stub::AddUserPermission, add, &empty));
    cv1::ListUserPermissionsRequest list;
    list.set_project_id("team");
    cv1::ListUserPermissionsResponse perms;
    ASSERT_OK(emu.call(*auth, &cv1::AuthService::Stub::ListUserPermissions, list, &perms));
    // Two entries: the creator of the project, who became its owner without being added, and then
    // the new viewer.
    ASSERT_EQ(perms.project_permissions_size(), 2);
    EXPECT_EQ(perms.project_permissions(0).role(), "owner");
    EXPECT_EQ(perms.project_permissions(1).user_email(), "bo@example.com");
    EXPECT_EQ(perms.project_permissions(1).permission_role(), cv1::VIEWER);
    cv1::RemoveUserPermissionRequest remove;
    remove.set_project_id("team");
    // Users are added by email address but removed by the id the service gave them, so the id has
    // to come from the list.
    remove.set_user_id(perms.project_permissions(1).user_id());
    remove.set_role(cv1::VIEWER);
    ASSERT_OK(emu.call(*auth, &cv1::AuthService::Stub::RemoveUserPermission, remove, &empty));
    // The same removal again finds nothing to remove and says so, instead of succeeding quietly.
    expectStatus(emu.call(*auth, &cv1::AuthService::Stub::RemoveUserPermission, remove, &empty),
                 StatusCode::NOT_FOUND, "permission not found");
    add.set_data_center_id("us-east-1");  // a supplier's, not the user's
    // The request still names project team, which the caller owns. Owning a project gives no right
    // to grant roles on a data center.
    expectStatus(emu.call(*auth, &cv1::AuthService::Stub::AddUserPermission, add, &empty),
                 StatusCode::PERMISSION_DENIED, "you are not an owner of data center us-east-1");

    cv1::CreateObjectStorageUserRequest user;
    user.set_project_id("team");
    user.set_id("backup");
    cv1::ObjectStorageUser userOut;
    // Object storage has to be activated for the project before it can have users. The same
    // request succeeds right after the activation below.
    expectStatus(emu.call(*storage, &cv1::ObjectStorageService::Stub::CreateObjectStorageUser, user, &userOut),
                 StatusCode::FAILED_PRECONDITION, "object storage is not active for project team");
    cv1::ActivateRequest activate;
    activate.set_project_id("team");
    activate.set_data_center_id("eu-central-1");
    ASSERT_OK(emu.call(*storage, &cv1::ObjectStorageService::Stub::Activate, activate, &empty));
    ASSERT_OK(emu.call(*storage, &cv1::ObjectStorageService::Stub::CreateObjectStorageUser, user, &userOut));
    cv1::GenerateObjectStorageKeyRequest keyRequest;
    keyRequest.set_project_id("team");
    keyRequest.set_id("backup");
    cv1::ObjectStorageKey key;
    ASSERT_OK(emu.call(*storage, &cv1::ObjectStorageService::Stub::GenerateObjectStorageKey, keyRequest, &key));
    EXPECT_FALSE(key.access_key().empty());
    EXPECT_FALSE(key.secret_key().empty());
    cv1::ListObjectStorageBucketsRequest buckets;
    buckets.set_project_id("team");
    cv1::ListObjectStorageBucketsResponse bucketList;
    ASSERT_OK(emu.call(*storage, &cv1::ObjectStorageService::Stub::ListObjectStorageBuckets, buckets, &bucketList));
    // The test creates no bucket. This one comes from the activation and is named default-
    // followed by the data center id.
    ASSERT_EQ(bucketList.total_count(), 1);
    EXPECT_EQ(bucketList.buckets(0).id(), "default-eu-central-1");

    cv1::CreateSshKeyRequest sshKey;
    // The line has three parts: type, key data and comment. The newline at the end must not become
    // part of the comment, which is compared exactly below.
    sshKey.mutable_ssh_key()->set_public_key(
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA ann@laptop\n");
    cv1::SshKey stored;
    ASSERT_OK(emu.call(*ssh, &cv1::SshKeyService::Stub::CreateSshKey, sshKey, &stored));
    EXPECT_EQ(stored.type(), "ssh-ed25519");
    EXPECT_EQ(stored.comment(), "ann@laptop");
    EXPECT_EQ(stored.fingerprint().rfind("SHA256:", 0), 0u);
    EXPECT_EQ(stored.id().size(), 36u);
    // The request carries no id, so the duplicate is recognised by the key itself and reported by
    // its fingerprint. The failed call leaves stored as it was, so the expected message can be
    // built from it.
    expectStatus(emu.call(*ssh, &cv1::SshKeyService::Stub::CreateSshKey, sshKey, &stored),
                 StatusCode::ALREADY_EXISTS, "ssh key " + stored.fingerprint() + " already exists");
    sshKey.mutable_ssh_key()->set_public_key("not a key");
    expectStatus(emu.call(*ssh, &cv1::SshKeyService::Stub::CreateSshKey, sshKey, &stored),
                 StatusCode::INVALID_ARGUMENT, "ssh_key.public_key holds no ssh public key");
}

// Pages through every project.
std::vector<std::string> allProjectIds(RunningEmulator& emu, cv1::ProjectService::Stub& stub) {
    std::vector<std::string> ids;
    // Sets no page size, so the service chooses how many projects a page holds.
    cv1::ListProjectsRequest request;
    do {
        cv1::ListProjectsResponse page;
        grpc::Status s = emu.call(stub, &cv1::ProjectService::Stub::ListProjects, request, &page);
        EXPECT_TRUE(s.ok()) << describe(s);
        // The failure is already recorded, so the caller gets the ids gathered so far.
        if (!s.ok()) break;
        for (const auto& p : page.projects()) ids.push_back(p.id());
        // The token is moved into the request because page is out of scope by the time the loop
        // condition is evaluated.
        request.set_page_token(page.page_token());
    } while (!request.page_token().empty());
    return ids;
}

TEST_F(EmulatorState, TheJournalFoldedIntoTheStateFileAsItGrowsLosesNothing) {
    for (const char* name : {"/state.bin", "/state.json"}) {
        SCOPED_TRACE(name);
        RuntimeOptions options;
        options.statePath = dir_ + name;
        // Small enough that 120 creations pass it again and again, so the journal is folded many
        // times in one run.
        options.compactAfterBytes = 512;
        std::vector<std::string> expected;
        uintmax_t largestJournal = 0;
        {
            RunningEmulator emu(options, 20);
            auto projects = emu.stub<cv1::ProjectService>();
            // Starts from the 20 seeded projects in the order the service lists them. New ids are
            // appended, so the comparisons below require creation order: p-10 comes after p-9, not
            // after p-1.
            expected = allProjectIds(emu, *projects);
            for (int i = 0; i < 120; ++i) {
                createProject(emu, *projects, "p-" + std::to_string(i));
                expected.push_back("p-" + std::to_string(i));
                // True for i = 3, 7 and so on up to 119, which makes 30 deletions and leaves 20 +
                // 120 - 30 = 110 projects.
                if (i % 4 == 3) {
                    cv1::DeleteProjectRequest remove;
                    // Picks a project a third of the way in, so that deletions reach older entries
                    // and not just the newest. At i = 3 there are 24 ids, and 24 / 3 = 8 selects
                    // the ninth. The erase below must use the same index, before the size changes.
                    remove.set_id(expected[expected.size() / 3]);
                    google::protobuf::Empty empty;
                    ASSERT_OK(emu.call(*projects, &cv1::ProjectService::Stub::DeleteProject, remove, &empty));
                    expected.erase(expected.begin() + static_cast<long>(expected.size() / 3));
                }
                // Measured in each round because folding makes the journal shrink again, so its
                // size at the end would not show the peak. file_size throws if the file is
                // missing, so the journal has to exist after each change.
                largestJournal = std::max(largestJournal, std::filesystem::file_size(options.statePath + ".journal"));
            }
            // Compares the list before the shutdown as well, so a difference after the restart
            // must come from saving or loading.
            ASSERT_EQ(allProjectIds(emu, *projects), expected);
        }
        // Folded now and then: the journal never grew past the state file twice over.
        EXPECT_LT(largestJournal, 2 * std::filesystem::file_size(options.statePath) + 512);
        // (Without --seed: a seed count would bring deleted seed projects back.)
        RunningEmulator again(options);
        auto projects = again.stub<cv1::ProjectService>();
        // Compares ids and order after the state has been read back from disk: nothing lost, no
        // deleted project returned, nothing moved.
        EXPECT_EQ(allProjectIds(again, *projects), expected);
        // Clears away the files of this pass; the next one uses a different file name in the same
        // directory.
        std::filesystem::remove(options.statePath);
        std::filesystem::remove(options.statePath + ".journal");
    }
}

}  // namespace
}  // namespace zarn::emu
