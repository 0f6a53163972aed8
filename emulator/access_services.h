// The services of the user's own access: SSH keys, API keys, and the profile
// with the permissions granted on projects, data centers and billing accounts.
#pragma once

#include "org/zarn/compute/v1/apikey.grpc.pb.h"
#include "org/zarn/compute/v1/auth.grpc.pb.h"
#include "org/zarn/compute/v1/sshkey.grpc.pb.h"
#include "runtime.h"

namespace zarn::emu {

namespace cv1 = org::zarn::compute::v1;
using google::protobuf::Empty;

// Overrides methods of the generated synchronous gRPC service. gRPC may run handlers on several
// threads at once, so the class keeps nothing between calls except the reference to the runtime. A
// method of the proto service that has no override here answers UNIMPLEMENTED from the generated
// base.
class SshKeyService final : public cv1::SshKeyService::Service {
public:
    explicit SshKeyService(Runtime& runtime) : rt_(runtime) {}
    grpc::Status CreateSshKey(grpc::ServerContext*, const cv1::CreateSshKeyRequest*, cv1::SshKey*) override;
    grpc::Status DeleteSshKey(grpc::ServerContext*, const cv1::DeleteSshKeyRequest*, Empty*) override;
    grpc::Status ListSshKeys(grpc::ServerContext*, const cv1::ListSshKeysRequest*, cv1::ListSshKeysResponse*) override;

private:
    // Held by reference and not owned: the runtime must outlive the service and the gRPC server
    // that calls it.
    Runtime& rt_;
};

// Same shape as the SSH key service: one shared runtime and no per-call fields, so concurrent
// calls share nothing through this object.
class ApiKeyService final : public cv1::ApiKeyService::Service {
public:
    explicit ApiKeyService(Runtime& runtime) : rt_(runtime) {}
    grpc::Status DeleteApiKey(grpc::ServerContext*, const cv1::DeleteApiKeyRequest*, Empty*) override;
    grpc::Status GenerateApiKey(grpc::ServerContext*, const cv1::GenerateApiKeyRequest*, cv1::ApiKey*) override;
    grpc::Status ListApiKeys(grpc::ServerContext*, const cv1::ListApiKeysRequest*, cv1::ListApiKeysResponse*) override;
    grpc::Status VerifyApiKey(grpc::ServerContext*, const cv1::VerifyApiKeyRequest*, cv1::ApiKey*) override;

private:
    Runtime& rt_;
};

// Get and ListUserPermissions go through the runtime's read path, AddUserPermission and
// RemoveUserPermission through its write path. A new method that changes the store belongs on the
// write path.
class AuthService final : public cv1::AuthService::Service {
public:
    explicit AuthService(Runtime& runtime) : rt_(runtime) {}
    grpc::Status Get(grpc::ServerContext*, const cv1::GetAuthRequest*, cv1::Profile*) override;
    grpc::Status AddUserPermission(grpc::ServerContext*, const cv1::AddUserPermissionRequest*, Empty*) override;
    grpc::Status ListUserPermissions(grpc::ServerContext*, const cv1::ListUserPermissionsRequest*,
                                     cv1::ListUserPermissionsResponse*) override;
    grpc::Status RemoveUserPermission(grpc::ServerContext*, const cv1::RemoveUserPermissionRequest*, Empty*) override;

private:
    Runtime& rt_;
};

}  // namespace zarn::emu
