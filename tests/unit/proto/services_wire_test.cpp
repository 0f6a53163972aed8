// Wire facts of the network, project, SSH key, API key, auth, billing
// account, data center and object storage services: the numbers, names and
// shapes the remote service relies on, read back from the compiled schema,
// and the encoding of the cases that are easy to get wrong.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "org/zarn/compute/v1/apikey.grpc.pb.h"
#include "org/zarn/compute/v1/auth.grpc.pb.h"
#include "org/zarn/compute/v1/billingaccount.grpc.pb.h"
#include "org/zarn/compute/v1/datacenter.grpc.pb.h"
#include "org/zarn/compute/v1/network.grpc.pb.h"
#include "org/zarn/compute/v1/objectstorage.grpc.pb.h"
#include "org/zarn/compute/v1/project.grpc.pb.h"
#include "org/zarn/compute/v1/sshkey.grpc.pb.h"

namespace {

namespace pb = google::protobuf;
namespace v1 = org::zarn::compute::v1;

// The trailing dot matters: names are joined straight onto this prefix, and stripping it leaves
// "Network" rather than ".Network". Its 20 characters are also used for the offsets into method
// paths.
const std::string kPackage = "org.zarn.compute.v1.";

// Naming one type of each file links that file's descriptors in.
std::vector<const pb::FileDescriptor*> serviceFiles() {
    // A service or message from a further schema file needs one of its types named here. Otherwise
    // findService returns null for it, and the pool lookups may miss it too.
    return {
        v1::Network::descriptor()->file(),      v1::Project::descriptor()->file(),
        v1::SshKey::descriptor()->file(),       v1::ApiKey::descriptor()->file(),
        v1::Profile::descriptor()->file(),      v1::BillingAccount::descriptor()->file(),
        v1::DataCenter::descriptor()->file(),   v1::ObjectStorageBucket::descriptor()->file(),
    };
}

// Takes the name without its package, such as "NetworkService", and asks each file in turn. The
// result is null when no file declares it, which callers must check before use.
const pb::ServiceDescriptor* findService(const std::string& name) {
    for (const auto* file : serviceFiles()) {
        // The package is not compared here, so the method test has to check the full name itself.
        if (const auto* service = file->FindServiceByName(name)) return service;
    }
    return nullptr;
}

// Nested messages are reached with dots, as in "SecurityGroup.Rule", because the pool is searched
// by full name. An unknown name gives null.
const pb::Descriptor* findMessage(const std::string& name) {
    // The returned list is dropped on purpose. The call is made for its side effect of getting the
    // descriptors linked in before the pool is searched.
    serviceFiles();
    return pb::DescriptorPool::generated_pool()->FindMessageTypeByName(kPackage + name);
}

std::string shortName(const std::string& fullName) {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. "org.zarn.compute.v1.Role" becomes "Role", while "google.type.Decimal" has another
    // prefix and stays whole.
    return fullName.rfind(kPackage, 0) == 0 ? fullName.substr(kPackage.size()) : fullName;
}

// "repeated Type", "Type" or the scalar's name, with package types shortened.
std::string typeOf(const pb::FieldDescriptor* field) {
    std::string type;
    // message_type() is null unless the field holds a message, and enum_type() is null unless it
    // holds an enumeration, so the two tests sort fields into three kinds.
    if (field->message_type()) {
        type = shortName(field->message_type()->full_name());
    } else if (field->enum_type()) {
        type = shortName(field->enum_type()->full_name());
    } else {
        // Gives the schema's own word for a scalar, such as "string" or "int64", not the C++ type.
        type = field->type_name();
    }
    return field->is_repeated() ? "repeated " + type : type;
}

// Uses the default print options: names in lowerCamelCase, enumerations by name, and unset fields
// left out. The expected texts in the tests below depend on all three.
std::string toJson(const pb::Message& message) {
    std::string json;
    // ASSERT macros return without a value, so they cannot be used in a function that returns a
    // string. On failure the test is marked failed and whatever text was produced is still
    // returned.
    EXPECT_TRUE(pb::util::MessageToJsonString(message, &json).ok());
    return json;
}

// One expected remote call. The path is the full one, with its leading slash. The two message
// names are in the form shortName gives, so a type from another package keeps its full name, as
// "google.protobuf.Empty" does.
struct MethodFact {
    const char* path;
    const char* request;
    const char* response;
};

// Each row is split into service and method, looked up in the schema, and put together again for
// comparison. The table checks the calls it lists; a method added to a service without a row here
// does not make the test fail.
TEST(ServicesWire, MethodsAreUnaryWithTheirPathsAndMessages) {
    const MethodFact kMethods[] = {
        {"/org.zarn.compute.v1.NetworkService/CreateNetwork", "CreateNetworkRequest", "CreateNetworkResponse"},
        {"/org.zarn.compute.v1.NetworkService/GetNetwork", "GetNetworkRequest", "GetNetworkResponse"},
        {"/org.zarn.compute.v1.NetworkService/ListNetworks", "ListNetworksRequest", "ListNetworksResponse"},
        {"/org.zarn.compute.v1.NetworkService/DeleteNetwork", "DeleteNetworkRequest", "DeleteNetworkResponse"},
        {"/org.zarn.compute.v1.NetworkService/StartNetwork", "StartNetworkRequest", "StartNetworkResponse"},
        {"/org.zarn.compute.v1.NetworkService/StopNetwork", "StopNetworkRequest", "StopNetworkResponse"},
        {"/org.zarn.compute.v1.NetworkService/CreateSecurityGroup", "CreateSecurityGroupRequest", "CreateSecurityGroupResponse"},
        {"/org.zarn.compute.v1.NetworkService/GetSecurityGroup", "GetSecurityGroupRequest", "GetSecurityGroupResponse"},
        {"/org.zarn.compute.v1.NetworkService/ListSecurityGroups", "ListSecurityGroupsRequest", "ListSecurityGroupsResponse"},
        {"/org.zarn.compute.v1.NetworkService/UpdateSecurityGroup", "UpdateSecurityGroupRequest", "UpdateSecurityGroupResponse"},
        {"/org.zarn.compute.v1.NetworkService/DeleteSecurityGroup", "DeleteSecurityGroupRequest", "DeleteSecurityGroupResponse"},
        {"/org.zarn.compute.v1.ProjectService/CreateProject", "CreateProjectRequest", "Project"},
        {"/org.zarn.compute.v1.ProjectService/DeleteProject", "DeleteProjectRequest", "google.protobuf.Empty"},
        {"/org.zarn.compute.v1.ProjectService/ListProjects", "ListProjectsRequest", "ListProjectsResponse"},
        {"/org.zarn.compute.v1.SshKeyService/CreateSshKey", "CreateSshKeyRequest", "SshKey"},
        {"/org.zarn.compute.v1.SshKeyService/DeleteSshKey", "DeleteSshKeyRequest", "google.protobuf.Empty"},
        {"/org.zarn.compute.v1.SshKeyService/ListSshKeys", "ListSshKeysRequest", "ListSshKeysResponse"},
        {"/org.zarn.compute.v1.ApiKeyService/DeleteApiKey", "DeleteApiKeyRequest", "google.protobuf.Empty"},
        {"/org.zarn.compute.v1.ApiKeyService/GenerateApiKey", "GenerateApiKeyRequest", "ApiKey"},
        {"/org.zarn.compute.v1.ApiKeyService/ListApiKeys", "ListApiKeysRequest", "ListApiKeysResponse"},
        {"/org.zarn.compute.v1.ApiKeyService/VerifyApiKey", "VerifyApiKeyRequest", "ApiKey"},
        {"/org.zarn.compute.v1.AuthService/Get", "GetAuthRequest", "Profile"},
        {"/org.zarn.compute.v1.AuthService/AddUserPermission", "AddUserPermissionRequest", "google.protobuf.Empty"},
        {"/org.zarn.compute.v1.AuthService/ListUserPermissions", "ListUserPermissionsRequest", "ListUserPermissionsResponse"},
        {"/org.zarn.compute.v1.AuthService/RemoveUserPermission", "RemoveUserPermissionRequest", "google.protobuf.Empty"},
        {"/org.zarn.compute.v1.BillingAccountService/ListBillingAccounts", "ListBillingAccountsRequest", "ListBillingAccountsResponse"},
        {"/org.zarn.compute.v1.DataCenterService/CreateDataCenter", "CreateDataCenterRequest", "DataCenter"},
        {"/org.zarn.compute.v1.DataCenterService/GetDataCenter", "GetDataCenterRequest", "DataCenter"},
        {"/org.zarn.compute.v1.DataCenterService/ListClusters", "ListClustersRequest", "ListClustersResponse"},
        {"/org.zarn.compute.v1.DataCenterService/ListDataCenters", "ListDataCentersRequest", "ListDataCentersResponse"},
        {"/org.zarn.compute.v1.DataCenterService/ListHosts", "ListHostsRequest", "ListHostsResponse"},
        {"/org.zarn.compute.v1.ObjectStorageService/Activate", "ActivateRequest", "google.protobuf.Empty"},
        {"/org.zarn.compute.v1.ObjectStorageService/CreateObjectStorageUser", "CreateObjectStorageUserRequest", "ObjectStorageUser"},
        {"/org.zarn.compute.v1.ObjectStorageService/DeleteObjectStorageUser", "DeleteObjectStorageUserRequest", "DeleteObjectStorageUserResponse"},
        {"/org.zarn.compute.v1.ObjectStorageService/GenerateObjectStorageKey", "GenerateObjectStorageKeyRequest", "ObjectStorageKey"},
        {"/org.zarn.compute.v1.ObjectStorageService/DeleteObjectStorageKey", "DeleteObjectStorageKeyRequest", "DeleteObjectStorageKeyResponse"},
        {"/org.zarn.compute.v1.ObjectStorageService/GetObjectStorageBucket", "GetObjectStorageBucketRequest", "ObjectStorageBucket"},
        {"/org.zarn.compute.v1.ObjectStorageService/ListObjectStorageBuckets", "ListObjectStorageBucketsRequest", "ListObjectStorageBucketsResponse"},
        {"/org.zarn.compute.v1.ObjectStorageService/GetObjectStorageSessionKey", "GetObjectStorageSessionKeyRequest", "GetObjectStorageSessionKeyResponse"},
    };
    for (const auto& fact : kMethods) {
        // Adds the path to any failure message inside the loop, which would otherwise not tell
        // which row failed.
        SCOPED_TRACE(fact.path);
        const std::string path = fact.path;
        // The last slash parts service from method; the first is at position 0.
        const auto slash = path.rfind('/');
        // The service name starts after the leading slash and the package, at 1 + 20 = 21. For
        // "NetworkService" the last slash is at 35, so the length is 35 - 20 - 1 = 14.
        const auto* service = findService(path.substr(kPackage.size() + 1, slash - kPackage.size() - 1));
        // A missing service or method ends the whole test, because the lines that follow use the
        // pointer. The later comparisons are non-fatal, so the remaining rows still run.
        ASSERT_NE(service, nullptr);
        const auto* method = service->FindMethodByName(path.substr(slash + 1));
        ASSERT_NE(method, nullptr);
        // The lookup above skipped the package by length without reading it. Rebuilding the path
        // from the descriptors is what proves that the package matches too.
        EXPECT_EQ("/" + service->full_name() + "/" + method->name(), path);
        EXPECT_EQ(shortName(method->input_type()->full_name()), fact.request);
        EXPECT_EQ(shortName(method->output_type()->full_name()), fact.response);
        // Either kind of streaming would change the kind of generated stub and the way a call is
        // made, so both flags must be off.
        EXPECT_FALSE(method->client_streaming() || method->server_streaming());
    }
}

// One expected field. The number identifies it in the binary form and the JSON name in the text
// form, so a change to either breaks a peer that uses that form.
struct FieldFact {
    const char* message;
    const char* field;
    int number;
    const char* json;
    // Spelled as typeOf returns it, with "repeated " in front for lists.
    const char* type;
    const char* oneof;  // "" for a field outside any one-of group
};

// The table is a selection, not a full listing: fields that have no row are not checked. Rows are
// matched by schema name, so their order here has no meaning.
TEST(ServicesWire, FieldsHaveTheirNumbersJsonNamesTypesAndOneofs) {
    const FieldFact kFields[] = {
        {"Network", "size", 5, "size", "VRouterSize", ""},
        {"Network", "price_hr", 6, "priceHr", "google.type.Decimal", ""},
        {"Network", "one_state", 90, "oneState", "string", ""},
        {"Network", "one_lcm_state", 100, "oneLcmState", "string", ""},
        {"Network", "external_ip_address", 7, "externalIpAddress", "string", ""},
        {"CreateNetworkRequest", "id", 3, "id", "string", ""},
        {"CreateNetworkRequest", "vrouter_size", 5, "vrouterSize", "VRouterSize", ""},
        {"CreateNetworkRequest", "network_id", 6, "networkId", "string", ""},
        {"DeleteNetworkRequest", "network_id", 2, "networkId", "string", ""},
        {"DeleteNetworkRequest", "id", 3, "id", "string", ""},
        {"StartNetworkRequest", "network_id", 2, "networkId", "string", ""},
        {"StartNetworkRequest", "id", 3, "id", "string", ""},
        {"StopNetworkRequest", "network_id", 2, "networkId", "string", ""},
        {"StopNetworkRequest", "id", 3, "id", "string", ""},
        {"ListSecurityGroupsRequest", "data_center_id", 2, "dataCenterId", "string", ""},
        {"SecurityGroup", "rules", 5, "rules", "repeated SecurityGroup.Rule", ""},
        {"SecurityGroup.Rule", "protocol", 2, "protocol", "SecurityGroup.Rule.Protocol", ""},
        {"SecurityGroup.Rule", "rule_type", 4, "ruleType", "SecurityGroup.Rule.RuleType", ""},
        {"SecurityGroup.Rule", "ip_range_cidr", 5, "ipRangeCidr", "string", ""},
        {"SecurityGroup.Rule", "icmp_type", 6, "icmpType", "string", ""},
        {"Project", "resource_count", 3, "resourceCount", "int32", ""},
        {"Project", "create_by", 4, "createBy", "string", ""},
        {"ListProjectsRequest", "page_token", 1, "pageToken", "string", ""},
        {"ListProjectsRequest", "page_size", 2, "pageSize", "int32", ""},
        {"ListProjectsResponse", "page_token", 2, "pageToken", "string", ""},
        {"ListProjectsResponse", "page_size", 3, "pageSize", "int32", ""},
        {"SshKey", "create_time", 2, "createTime", "google.protobuf.Timestamp", ""},
        {"SshKey", "public_key", 4, "publicKey", "string", ""},
        {"SshKey", "comment", 7, "comment", "string", ""},
        {"ListSshKeysResponse", "ssh_keys", 1, "sshKeys", "repeated SshKey", ""},
        {"DeleteApiKeyRequest", "name", 1, "name", "string", ""},
        {"GenerateApiKeyRequest", "apikey_id", 1, "apikeyId", "string", ""},
        {"ApiKey", "key", 3, "key", "string", ""},
        {"AddUserPermissionRequest", "project_id", 1, "projectId", "string", "id"},
        {"AddUserPermissionRequest", "data_center_id", 2, "dataCenterId", "string", "id"},
        {"AddUserPermissionRequest", "billing_account_id", 3, "billingAccountId", "string", "id"},
        {"AddUserPermissionRequest", "user_email", 4, "userEmail", "string", ""},
        {"AddUserPermissionRequest", "role", 5, "role", "Role", ""},
        {"RemoveUserPermissionRequest", "project_id", 1, "projectId", "string", "id"},
        {"RemoveUserPermissionRequest", "data_center_id", 2, "dataCenterId", "string", "id"},
        {"RemoveUserPermissionRequest", "billing_account_id", 3, "billingAccountId", "string", "id"},
        {"RemoveUserPermissionRequest", "user_id", 4, "userId", "string", ""},
        {"RemoveUserPermissionRequest", "role", 5, "role", "Role", ""},
        {"ListUserPermissionsRequest", "project_id", 1, "projectId", "string", ""},
        {"ListUserPermissionsRequest", "data_center_id", 2, "dataCenterId", "string", ""},
        {"ListUserPermissionsRequest", "billing_account_id", 3, "billingAccountId", "string", ""},
        {"ListUserPermissionsResponse", "billing_account_permissions", 3, "billingAccountPermissions",
         "repeated ListUserPermissionsResponse.UserPermission", ""},
        {"ListUserPermissionsResponse.UserPermission", "role", 4, "role", "string", ""},
        {"ListUserPermissionsResponse.UserPermission", "permission_role", 5, "permissionRole", "Role", ""},
        {"Profile", "email_address", 1, "emailAddress", "string", ""},
        {"ListBillingAccountsRequest", "page_token", 1, "pageToken", "string", ""},
        {"ListBillingAccountsResponse", "page_size", 3, "pageSize", "int32", ""},
        {"BillingAccount", "supply_enabled", 4, "supplyEnabled", "bool", ""},
        {"BillingAccount", "stripe_ref", 7, "stripeRef", "string", ""},
        {"BillingAccount", "monthly_spend", 9, "monthlySpend", "string", ""},
        {"BillingAccount", "tax_ids", 10, "taxIds", "repeated TaxId", ""},
        {"DataCenter", "lng_lat", 6, "lngLat", "Point", ""},
        {"DataCenter", "one_frontend_id", 8, "oneFrontendId", "string", ""},
        {"Point", "lat", 1, "lat", "double", ""},
        {"Point", "lng", 2, "lng", "double", ""},
        {"ListDataCentersResponse", "page_token", 2, "pageToken", "string", ""},
        {"ListClustersResponse", "clusters", 1, "clusters", "repeated ListClustersResponse.Cluster", ""},
        {"ListClustersResponse.Cluster", "vcpu_price_hr", 4, "vcpuPriceHr", "google.type.Decimal", ""},
        {"ListClustersResponse.Cluster", "gpu_model_pci_types", 7, "gpuModelPciTypes", "repeated string", ""},
        {"ListClustersResponse.Cluster", "min_vcpu_per_memory_gib", 9, "minVcpuPerMemoryGib", "double", ""},
        {"ListClustersResponse.Cluster", "gpu_used", 23, "gpuUsed", "int32", ""},
        {"ListHostsResponse", "hosts", 1, "hosts", "repeated ListHostsResponse.Host", ""},
        {"ListHostsResponse.Host", "online", 14, "online", "bool", ""},
        {"ListHostsResponse.Host", "name", 15, "name", "string", ""},
        {"DeleteObjectStorageKeyRequest", "access_key", 3, "accessKey", "string", ""},
        {"ObjectStorageKey", "secret_key", 3, "secretKey", "string", ""},
        {"ObjectStorageBucket", "object_count", 5, "objectCount", "int64", ""},
        {"ObjectStorageBucket", "billable_bytes", 7, "billableBytes", "int64", ""},
        {"ListObjectStorageBucketsResponse", "buckets", 1, "buckets", "repeated ObjectStorageBucket", ""},
        {"GetObjectStorageSessionKeyResponse", "session_token", 4, "sessionToken", "string", ""},
        {"GetObjectStorageSessionKeyResponse", "endpoint", 5, "endpoint", "string", ""},
    };
    for (const auto& fact : kFields) {
        // Message and field together identify the row, since names such as "page_token" occur in
        // several messages.
        SCOPED_TRACE(std::string(fact.message) + "." + fact.field);
        const auto* message = findMessage(fact.message);
        ASSERT_NE(message, nullptr);
        const auto* field = message->FindFieldByName(fact.field);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->number(), fact.number);
        // Normally derived from the schema name by dropping each underscore and raising the next
        // letter, as in "min_vcpu_per_memory_gib" to "minVcpuPerMemoryGib". It is checked
        // separately because a schema can override it.
        EXPECT_EQ(field->json_name(), fact.json);
        EXPECT_EQ(typeOf(field), fact.type);
        // A proto3 field marked optional sits in a hidden one-of made up by the compiler. This
        // call ignores such groups and returns null, so only groups written in the schema count.
        const auto* oneof = field->real_containing_oneof();
        // The null case is mapped to an empty text to match the table, where "id" names the group
        // in the two permission requests.
        EXPECT_EQ(oneof ? oneof->name() : "", fact.oneof);
    }
}

TEST(ServicesWire, UnusedNumbersStayFree) {
    // A field lookup by number returns null when the number is not in use, so giving 3 to a new
    // field fails here.
    EXPECT_EQ(findMessage("SshKey")->FindFieldByNumber(3), nullptr);
    EXPECT_EQ(findMessage("BillingAccount")->FindFieldByNumber(3), nullptr);
    // The list request has the same three resource ids as the add and remove requests, but outside
    // a group. Setting one there does not clear the others.
    EXPECT_EQ(findMessage("ListUserPermissionsRequest")->real_oneof_decl_count(), 0);
}

// JSON output follows declaration order, so the high state numbers must sit
// among the low ones.
TEST(ServicesWire, NetworkDeclaresStatesAmongTheLowNumbers) {
    const auto* network = findMessage("Network");
    std::vector<int> numbers;
    // The index counts fields as they are declared, not by number: index 8 gives number 90 here,
    // and index 9 gives number 9.
    for (int i = 0; i < network->field_count(); ++i) numbers.push_back(network->field(i)->number());
    // The whole list is compared, so adding, removing or moving a field fails as well. 90 must
    // come between 8 and 9, and 100 between 9 and 10.
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 90, 9, 100, 10, 11}));
}

// One expected value. The enumeration is named relative to the package, with its parent messages
// in front when it is nested.
struct EnumFact {
    const char* enumeration;
    const char* value;
    int number;
};

// Both the spelling and the number count: JSON carries the name and the binary form the number.
// The mixed case of "PROTOCOL_ICMPv6" is part of the name.
TEST(ServicesWire, EnumerationsHaveTheirScopesNamesAndNumbers) {
    const EnumFact kValues[] = {
        {"VRouterSize", "VROUTER_INSTANCE_UNKNOWN", 0},
        {"VRouterSize", "VROUTER_INSTANCE_LARGE", 3},
        {"SecurityGroup.Rule.Protocol", "PROTOCOL_UNKNOWN", 0},
        {"SecurityGroup.Rule.Protocol", "PROTOCOL_ICMPv6", 5},
        {"SecurityGroup.Rule.Protocol", "PROTOCOL_IPSEC", 6},
        {"SecurityGroup.Rule.RuleType", "RULE_TYPE_OUTBOUND", 2},
        {"Role", "UNKNOWN", 0},
        {"Role", "OWNER", 1},
        {"Role", "VIEWER", 2},
        {"Role", "EDITOR", 3},
    };
    // The pool is searched directly in the loop below, so the files have to be linked in here
    // first, as findMessage does for messages.
    serviceFiles();
    for (const auto& fact : kValues) {
        SCOPED_TRACE(std::string(fact.enumeration) + "." + fact.value);
        const auto* enumeration =
            pb::DescriptorPool::generated_pool()->FindEnumTypeByName(kPackage + fact.enumeration);
        ASSERT_NE(enumeration, nullptr);
        const auto* value = enumeration->FindValueByName(fact.value);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->number(), fact.number);
    }
    // Searching inside the message by short name succeeds only if the enumeration is declared in
    // it, which settles the scope as well as the name.
    EXPECT_EQ(findMessage("SecurityGroup.Rule")->FindEnumTypeByName("Protocol")->full_name(),
              "org.zarn.compute.v1.SecurityGroup.Rule.Protocol");
}

TEST(ServicesWire, OneofKeepsOnlyTheLastResourceOnTheWire) {
    v1::AddUserPermissionRequest request;
    request.set_project_id("p");
    // Setting a second member of the group clears the first, so the project id "p" is gone from
    // this point on.
    request.set_data_center_id("dc-1");
    request.set_user_email("a@b");
    request.set_role(v1::EDITOR);
    EXPECT_EQ(request.id_case(), v1::AddUserPermissionRequest::kDataCenterId);
    // Each tag is number * 8 + wire type: 2 * 8 + 2 = 0x12 and 4 * 8 + 2 = 0x22 for texts, each
    // followed by a length, and 5 * 8 + 0 = 0x28 for the role, whose value is 3. The literals are
    // split because a hex escape takes in every hex digit after it, so "\x04dc" would be read as
    // one number.
    EXPECT_EQ(request.SerializeAsString(), std::string("\x12\x04" "dc-1" "\x22\x03" "a@b" "\x28\x03"));
    EXPECT_EQ(toJson(request), R"({"dataCenterId":"dc-1","userEmail":"a@b","role":"EDITOR"})");

    // An empty text in a one-of is still the chosen member and still sent.
    v1::RemoveUserPermissionRequest remove;
    remove.set_billing_account_id("");
    // Tag 3 * 8 + 2 = 0x1a, then length 0. The size 2 must be passed, because the string would
    // otherwise end at the zero byte. Outside a one-of, a plain proto3 text that is empty would
    // not be written at all.
    EXPECT_EQ(remove.SerializeAsString(), std::string("\x1a\x00", 2));
}

TEST(ServicesWire, UnknownEnumValuesSurviveAsNumbers) {
    v1::RemoveUserPermissionRequest request;
    // Field 5 with value 7, for which Role has no name. Proto3 enumerations are open, so parsing
    // succeeds and the number is kept in the field itself.
    ASSERT_TRUE(request.ParseFromString(std::string("\x28\x07", 2)));
    EXPECT_EQ(static_cast<int>(request.role()), 7);
    // Reading and writing back must not lose a value that a newer peer may have sent.
    EXPECT_EQ(request.SerializeAsString(), std::string("\x28\x07", 2));
    // With no name to print, the JSON printer falls back to the bare number, so readers of the
    // JSON must accept both forms.
    EXPECT_EQ(toJson(request), R"({"role":7})");

    v1::SecurityGroup::Rule rule;
    // Two fields in four bytes: 0x10 is field 2 with value 0x2a = 42, and 0x20 is field 4 with
    // value 9. This repeats the check for enumerations nested in a message.
    ASSERT_TRUE(rule.ParseFromString(std::string("\x10\x2a\x20\x09", 4)));
    EXPECT_EQ(static_cast<int>(rule.protocol()), 42);
    EXPECT_EQ(static_cast<int>(rule.rule_type()), 9);
    EXPECT_EQ(toJson(rule), R"({"protocol":42,"ruleType":9})");
}

TEST(ServicesWire, JsonUsesEnumerationNamesAsWritten) {
    v1::SecurityGroup::Rule rule;
    rule.set_protocol(v1::SecurityGroup::Rule::PROTOCOL_ICMPv6);
    rule.set_ip_range_cidr("::/0");
    // The rule type was not set, so it is left out of the JSON rather than printed as its zero
    // name.
    EXPECT_EQ(toJson(rule), R"({"protocol":"PROTOCOL_ICMPv6","ipRangeCidr":"::/0"})");

    v1::ListUserPermissionsResponse::UserPermission permission;
    // A permission holds its role twice, as free text and as an enumeration. Neither setter
    // touches the other, so the text keeps its lower case while the enumeration prints its
    // declared name.
    permission.set_role("owner");
    permission.set_permission_role(v1::OWNER);
    EXPECT_EQ(toJson(permission), R"({"role":"owner","permissionRole":"OWNER"})");

    // A message with nothing set still prints as an object, so the output can be parsed as JSON.
    EXPECT_EQ(toJson(v1::DeleteNetworkResponse()), "{}");
    EXPECT_EQ(toJson(v1::GetAuthRequest()), "{}");
}

TEST(ServicesWire, PointIsLatitudeThenLongitudeAndAbsentDiffersFromZero) {
    v1::Point point;
    point.set_lat(1.0);
    point.set_lng(2.0);
    // Tags 1 * 8 + 1 = 0x09 and 2 * 8 + 1 = 0x11 mark 8-byte values, stored lowest byte first. 1.0
    // ends in f0 3f and 2.0 in 00 40, so swapped coordinates would show. The size is 2 * (1 + 8) =
    // 18 and must be given because of the zero bytes.
    EXPECT_EQ(point.SerializeAsString(),
              std::string("\x09\0\0\0\0\0\0\xf0\x3f" "\x11\0\0\0\0\0\0\0\x40", 18));

    v1::DataCenter withoutPoint;
    withoutPoint.set_id("dc");
    v1::DataCenter zeroPoint = withoutPoint;
    // Asking for the mutable point creates it, even though no coordinate is set. That alone makes
    // it present and puts an empty message on the wire.
    zeroPoint.mutable_lng_lat();

    v1::DataCenter decoded;
    ASSERT_TRUE(decoded.ParseFromString(withoutPoint.SerializeAsString()));
    EXPECT_FALSE(decoded.has_lng_lat());
    // Parsing clears the target first, so reusing the object carries nothing over from the message
    // without a point.
    ASSERT_TRUE(decoded.ParseFromString(zeroPoint.SerializeAsString()));
    EXPECT_TRUE(decoded.has_lng_lat());
    // An absent point would read as 0.0 here too, which is why callers need has_lng_lat() to tell
    // the two apart.
    EXPECT_EQ(decoded.lng_lat().lat(), 0.0);
    // The point is printed because it is present, and it is empty because neither coordinate was
    // set.
    EXPECT_EQ(toJson(decoded), R"({"id":"dc","lngLat":{}})");
}

TEST(ServicesWire, RepeatedFieldsKeepOrderAndMayBeEmpty) {
    v1::BillingAccount account;
    // The values are deliberately out of alphabetical order, so any sorting on the way would be
    // noticed.
    for (const char* value : {"c", "a", "b"}) account.add_tax_ids()->set_value(value);
    v1::BillingAccount decoded;
    ASSERT_TRUE(decoded.ParseFromString(account.SerializeAsString()));
    // The size is checked first because reading an element past the end is not allowed.
    ASSERT_EQ(decoded.tax_ids_size(), 3);
    EXPECT_EQ(decoded.tax_ids(0).value(), "c");
    EXPECT_EQ(decoded.tax_ids(1).value(), "a");
    EXPECT_EQ(decoded.tax_ids(2).value(), "b");

    v1::SecurityGroup group;
    group.set_id("web");
    v1::SecurityGroup decodedGroup;
    // An empty list writes nothing, so after decoding it cannot be told from a list that was not
    // sent. Zero rules is a valid answer, not an error.
    ASSERT_TRUE(decodedGroup.ParseFromString(group.SerializeAsString()));
    EXPECT_EQ(decodedGroup.id(), "web");
    EXPECT_EQ(decodedGroup.rules_size(), 0);
}

TEST(ServicesWire, MissingScalarsDecodeAsZeroValues) {
    v1::Profile profile;
    // Field 1 with a text of length 3 and nothing else. Fields missing from the input do not make
    // parsing fail; their getters return the empty text.
    ASSERT_TRUE(profile.ParseFromString(std::string("\x0a\x03" "a@b")));
    EXPECT_EQ(profile.email_address(), "a@b");
    EXPECT_EQ(profile.first_name(), "");
    EXPECT_EQ(profile.last_name(), "");
    EXPECT_EQ(profile.picture(), "");

    v1::ObjectStorageBucket bucket;
    // Field 2 with a text of length 2. The literal is split before "b1" because both characters
    // are hex digits and would join the escape.
    ASSERT_TRUE(bucket.ParseFromString(std::string("\x12\x02" "b1")));
    EXPECT_EQ(bucket.id(), "b1");
    // A getter returns 0 both for a count sent as zero and for one not sent, so code that reads
    // these cannot tell an empty bucket from missing figures.
    EXPECT_EQ(bucket.object_count(), 0);
    EXPECT_EQ(bucket.size_bytes(), 0);
    EXPECT_EQ(bucket.billable_bytes(), 0);
}

}  // namespace
