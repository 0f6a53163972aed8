// The checks every request passes before its handler: enumeration numbers
// outside their tables and metadata beyond the client's limits are refused
// with the field named, directly and through a running emulator (where the
// refused call changes nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "emulator_fixture.h"
#include "org/zarn/compute/v1/network.pb.h"
#include "request_checks.h"

namespace zarn::emu {
namespace {

using grpc::StatusCode;
using testing::describe;
using testing::RunningEmulator;

// Builds a create request that passes the checks as it stands, so a case that alters one field is
// refused for that field alone. The test against a running emulator uses it too, which is why that
// test creates a project named shop first.
cv1::CreateVMRequest machine() {
    cv1::CreateVMRequest r;
    r.set_project_id("shop");
    r.set_data_center_id("us-east-1");
    r.set_machine_type("std-a1");
    r.set_vm_id("web-1");
    r.set_boot_disk_image_id("linux-server-24");
    r.set_vcpus(2);
    r.set_memory_gib(4);
    return r;
}

TEST(RequestChecks, RefuseUnknownEnumerationNumbersAndOversizedMetadataNamingTheField) {
    struct Case {
        const char* what;
        // Each lambda returns a pointer to its own request type, which converts to a pointer to
        // the Message base, so one table can mix request types. A request is built when its case
        // is reached, not when the table is.
        std::function<std::unique_ptr<google::protobuf::Message>()> request;
        std::string message;  // empty: accepted
    } cases[] = {
        {"a plain request", [] { return std::make_unique<cv1::CreateVMRequest>(machine()); }, ""},
        {"ssh key source 9",
         [] {
             auto r = std::make_unique<cv1::CreateVMRequest>(machine());
             // The cast carries a number without an enumerator through the typed setter. The
             // message keeps the plain integer, and the refusal quotes it.
             r->set_ssh_key_source(static_cast<cv1::CreateVMRequest::SshKeySource>(9));
             return r;
         },
         "invalid ssh_key_source: unknown value 9"},
        {"boot disk class 7",
         [] {
             auto r = std::make_unique<cv1::CreateVMRequest>(machine());
             // The field sits in a nested message, so the expected text gives its path with dots,
             // boot_disk.storage_class, rather than the bare field name.
             r->mutable_boot_disk()->set_storage_class(static_cast<cv1::Disk::StorageClass>(7));
             return r;
         },
         "invalid boot_disk.storage_class: unknown value 7"},
        {"storage disk class 7",
         [] {
             auto r = std::make_unique<cv1::CreateStorageDiskRequest>();
             r->mutable_disk()->set_storage_class(static_cast<cv1::Disk::StorageClass>(7));
             return r;
         },
         "invalid disk.storage_class: unknown value 7"},
        {"a negative number in a repeated message",
         [] {
             auto r = std::make_unique<cv1::CreateSecurityGroupRequest>();
             // The first rule holds a known protocol and no fault. The bad value goes into the
             // second rule, so the expected rules[1] shows that the index counts from zero and
             // points at the element at fault.
             r->mutable_security_group()->add_rules()->set_protocol(cv1::SecurityGroup::Rule::PROTOCOL_TCP);
             r->mutable_security_group()->add_rules()->set_rule_type(
                 static_cast<cv1::SecurityGroup::Rule::RuleType>(-1));
             return r;
         },
         "invalid security_group.rules[1].rule_type: unknown value -1"},
        {"every known value",
         [] {
             auto r = std::make_unique<cv1::CreateVMRequest>(machine());
             r->set_ssh_key_source(cv1::CreateVMRequest::SSH_KEY_SOURCE_NONE);
             r->mutable_boot_disk()->set_storage_class(static_cast<cv1::Disk::StorageClass>(1));
             return r;
         },
         ""},
        {"metadata at the limits",
         [] {
             // Both sizes are the largest accepted: 128 bytes for a key and 256000 for a value.
             // The second entry shows that a value may be empty, while a key may not.
             auto r = std::make_unique<cv1::CreateVMRequest>(machine());
             (*r->mutable_metadata())[std::string(128, 'k')] = std::string(256000, 'v');
             (*r->mutable_metadata())["empty-value"] = "";
             return r;
         },
         ""},
        {"a 129-byte metadata key",
         [] {
             // Indexing the map creates the entry with an empty value, and push_back makes that
             // value one byte long. That leaves the key, one byte over the limit of 128, as the
             // single fault.
             auto r = std::make_unique<cv1::CreateVMRequest>(machine());
             (*r->mutable_metadata())[std::string(129, 'k')].push_back('v');
             return r;
         },
         "invalid metadata: a key of 129 bytes (keys are 1 to 128 bytes)"},
        {"an empty metadata key",
         [] {
             // A protobuf map takes an empty string as a key, so the entry really exists and the
             // check has to refuse it by its length of 0.
             auto r = std::make_unique<cv1::CreateVMRequest>(machine());
             (*r->mutable_metadata())[""] = "v";
             return r;
         },
         "invalid metadata: a key of 0 bytes (keys are 1 to 128 bytes)"},
        {"a 256,001-byte metadata value",
         [] {
             // One byte over the limit of 256000. The expected text gives the size of the value
             // and does not repeat its content.
             auto r = std::make_unique<cv1::CreateVMRequest>(machine());
             (*r->mutable_metadata())["big"] = std::string(256001, 'v');
             return r;
         },
         "invalid metadata: a value of 256001 bytes (values are at most 256000 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The request is a temporary that lives until the end of this statement, long enough for
        // the check to read it through the reference.
        grpc::Status status = checkRequest(*c.request());
        if (c.message.empty()) {
            EXPECT_TRUE(status.ok()) << describe(status);
        } else {
            EXPECT_EQ(status.error_code(), StatusCode::INVALID_ARGUMENT) << describe(status);
            EXPECT_EQ(status.error_message(), c.message);
        }
    }
}

TEST(RequestChecks, EveryServedRequestTypeIsKnownToTheFuzzTable) {
    const auto& types = requestTypes();
    // Descriptors are compared by address. That works because a generated message type has a
    // single descriptor in the program, which descriptor() returns on each call.
    auto has = [&](const google::protobuf::Descriptor* d) {
        return std::find(types.begin(), types.end(), d) != types.end();
    };
    EXPECT_TRUE(has(cv1::CreateVMRequest::descriptor()));
    EXPECT_TRUE(has(cv1::VerifyApiKeyRequest::descriptor()));
    EXPECT_TRUE(has(cv1::ListRegionsRequest::descriptor()));
    EXPECT_TRUE(has(cv1::GetObjectStorageSessionKeyRequest::descriptor()));
}

TEST(RequestChecks, ARefusedCallChangesNothing) {
    RunningEmulator emu;
    auto projects = emu.stub<cv1::ProjectService>();
    auto vms = emu.stub<cv1::VMService>();
    cv1::CreateProjectRequest project;
    project.mutable_project()->set_id("shop");
    project.mutable_project()->set_billing_account_id("ba-demo");
    cv1::Project createdProject;
    // The project has to exist: the list calls at the end would otherwise fail with NOT_FOUND
    // instead of showing empty lists.
    ASSERT_TRUE(emu.call(*projects, &cv1::ProjectService::Stub::CreateProject, project, &createdProject).ok());

    cv1::CreateVMRequest create = machine();
    // The same number as in the table above, now sent over gRPC, so the status and the text must
    // reach the client unchanged.
    create.set_ssh_key_source(static_cast<cv1::CreateVMRequest::SshKeySource>(9));
    cv1::CreateVMResponse created;
    grpc::Status status = emu.call(*vms, &cv1::VMService::Stub::CreateVM, create, &created);
    EXPECT_EQ(status.error_code(), StatusCode::INVALID_ARGUMENT) << describe(status);
    EXPECT_EQ(status.error_message(), "invalid ssh_key_source: unknown value 9");

    cv1::CreateStorageDiskRequest disk;
    disk.set_project_id("shop");
    disk.set_data_center_id("us-east-1");
    disk.mutable_disk()->set_id("data-1");
    disk.mutable_disk()->set_size_gib(5);
    // The other fields are filled in, which leaves the storage class as the reason for the
    // refusal.
    disk.mutable_disk()->set_storage_class(static_cast<cv1::Disk::StorageClass>(7));
    cv1::CreateStorageDiskResponse none;
    status = emu.call(*vms, &cv1::VMService::Stub::CreateStorageDisk, disk, &none);
    EXPECT_EQ(status.error_code(), StatusCode::INVALID_ARGUMENT) << describe(status);
    EXPECT_EQ(status.error_message(), "invalid disk.storage_class: unknown value 7");

    cv1::ListVMsRequest list;
    list.set_project_id("shop");
    cv1::ListVMsResponse listed;
    ASSERT_TRUE(emu.call(*vms, &cv1::VMService::Stub::ListVMs, list, &listed).ok());
    EXPECT_EQ(listed.vms_size(), 0);
    cv1::ListDisksRequest listDisks;
    listDisks.set_project_id("shop");
    cv1::ListDisksResponse disks;
    ASSERT_TRUE(emu.call(*vms, &cv1::VMService::Stub::ListDisks, listDisks, &disks).ok());
    // A machine brings its own boot disk, so a count of zero covers two things: no data-1 from the
    // refused disk call, and no boot disk left over from the refused machine.
    EXPECT_EQ(disks.total_count(), 0);
}

}  // namespace
}  // namespace zarn::emu
