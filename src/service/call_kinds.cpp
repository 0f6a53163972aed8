/*
 * Sorts remote methods into those that only read and those that change something, using two fixed
 * tables of "Service/Method" names. isRead consults the read table alone, so a name found in
 * neither table is treated the same as a change. The span accessors let callers walk either table.
 */
#include "service/call_kinds.h"

#include <algorithm>

namespace zarn {
namespace {

// Entries are compared whole and case-sensitively, without a package name or leading slash:
// "VMService/GetVM" matches, "/VMService/GetVM" does not. The search is linear, so the
// alphabetical order is not needed for lookups.
constexpr std::string_view kReads[] = {
    "ApiKeyService/ListApiKeys",
    "ApiKeyService/VerifyApiKey",
    "AuthService/Get",
    "AuthService/ListUserPermissions",
    "BillingAccountService/ListBillingAccounts",
    "DataCenterService/GetDataCenter",
    "DataCenterService/ListClusters",
    "DataCenterService/ListDataCenters",
    "DataCenterService/ListHosts",
    "NetworkService/GetNetwork",
    "NetworkService/GetSecurityGroup",
    "NetworkService/ListNetworks",
    "NetworkService/ListSecurityGroups",
    "ObjectStorageService/GetObjectStorageBucket",
    "ObjectStorageService/ListObjectStorageBuckets",
    "ProjectService/ListProjects",
    "RegionService/ListRegions",
    "SshKeyService/ListSshKeys",
    "VMService/GetDisk",
    "VMService/GetVM",
    "VMService/ListDiskSnapshots",
    "VMService/ListDisks",
    "VMService/ListPrivateVMImages",
    "VMService/ListPublicVMImages",
    "VMService/ListVMDataCenters",
    "VMService/ListVMDisks",
    "VMService/ListVMMachineTypes",
    "VMService/ListVMs",
};

// Adding a name here does not alter what isRead returns; a name placed in both tables would still
// count as a read. Keep the tables disjoint.
constexpr std::string_view kChanges[] = {
    "ApiKeyService/DeleteApiKey",
    "ApiKeyService/GenerateApiKey",
    "AuthService/AddUserPermission",
    "AuthService/RemoveUserPermission",
    "DataCenterService/CreateDataCenter",
    "NetworkService/CreateNetwork",
    "NetworkService/CreateSecurityGroup",
    "NetworkService/DeleteNetwork",
    "NetworkService/DeleteSecurityGroup",
    "NetworkService/StartNetwork",
    "NetworkService/StopNetwork",
    "NetworkService/UpdateSecurityGroup",
    "ObjectStorageService/Activate",
    "ObjectStorageService/CreateObjectStorageUser",
    "ObjectStorageService/DeleteObjectStorageKey",
    "ObjectStorageService/DeleteObjectStorageUser",
    "ObjectStorageService/GenerateObjectStorageKey",
    // A session key is made for the asking, so asking for one is a change.
    "ObjectStorageService/GetObjectStorageSessionKey",
    "ProjectService/CreateProject",
    "ProjectService/DeleteProject",
    "SshKeyService/CreateSshKey",
    "SshKeyService/DeleteSshKey",
    "VMService/AttachStorageDisk",
    "VMService/CreateDiskSnapshot",
    "VMService/CreatePrivateVMImage",
    "VMService/CreateStorageDisk",
    "VMService/CreateVM",
    "VMService/DeleteDiskSnapshot",
    "VMService/DeletePrivateVMImage",
    "VMService/DeleteStorageDisk",
    "VMService/DetachStorageDisk",
    "VMService/RebootVM",
    "VMService/ResizeVM",
    "VMService/ResizeVMDisk",
    "VMService/RevertDisk",
    "VMService/StartVM",
    "VMService/StopVM",
    "VMService/TerminateVM",
};

}  // namespace

// The spans point at constant arrays with static storage, so they stay valid for the whole run and
// copy nothing.
std::span<const std::string_view> readMethods() { return kReads; }
std::span<const std::string_view> changeMethods() { return kChanges; }

// False means only "not listed as a read": an unknown, misspelled or empty name gives false too,
// so a new read method must be added to kReads before it is recognised.
bool isRead(std::string_view method) { return std::ranges::find(kReads, method) != std::end(kReads); }

}  // namespace zarn
