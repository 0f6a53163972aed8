// The object storage service: activation per project and data center, users
// with generated access keys, buckets, and temporary session keys.
#pragma once

#include "org/zarn/compute/v1/objectstorage.grpc.pb.h"
#include "runtime.h"

namespace zarn::emu {

namespace cv1 = org::zarn::compute::v1;

class ObjectStorageService final : public cv1::ObjectStorageService::Service {
public:
    explicit ObjectStorageService(Runtime& runtime) : rt_(runtime) {}

    grpc::Status Activate(grpc::ServerContext*, const cv1::ActivateRequest*, google::protobuf::Empty*) override;
    grpc::Status CreateObjectStorageUser(grpc::ServerContext*, const cv1::CreateObjectStorageUserRequest*,
                                         cv1::ObjectStorageUser*) override;
    grpc::Status DeleteObjectStorageUser(grpc::ServerContext*, const cv1::DeleteObjectStorageUserRequest*,
                                         cv1::DeleteObjectStorageUserResponse*) override;
    grpc::Status GenerateObjectStorageKey(grpc::ServerContext*, const cv1::GenerateObjectStorageKeyRequest*,
                                          cv1::ObjectStorageKey*) override;
    grpc::Status DeleteObjectStorageKey(grpc::ServerContext*, const cv1::DeleteObjectStorageKeyRequest*,
                                        cv1::DeleteObjectStorageKeyResponse*) override;
    grpc::Status GetObjectStorageBucket(grpc::ServerContext*, const cv1::GetObjectStorageBucketRequest*,
                                        cv1::ObjectStorageBucket*) override;
    grpc::Status ListObjectStorageBuckets(grpc::ServerContext*, const cv1::ListObjectStorageBucketsRequest*,
                                          cv1::ListObjectStorageBucketsResponse*) override;
    grpc::Status GetObjectStorageSessionKey(grpc::ServerContext*, const cv1::GetObjectStorageSessionKeyRequest*,
                                            cv1::GetObjectStorageSessionKeyResponse*) override;

private:
    Runtime& rt_;
};

// The bucket that activation makes in a data center: "default-<data center>",
// cut to the length of a resource id.
std::string defaultBucketId(const std::string& dataCenterId);

}  // namespace zarn::emu
