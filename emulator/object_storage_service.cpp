/*
 * Emulates the management side of object storage: switching it on per data center, users with
 * access keys, buckets and temporary credentials. Activation comes first, because creating users
 * and issuing session keys both check for it, and it also creates the bucket that the listing
 * returns. Keys live inside their user's record, so key operations find the user first. Service
 * methods pass a lambda to the runtime's read or write, and the helpers do the checks and touch
 * the store. No object data is handled here.
 */
#include "object_storage_service.h"

#include "catalog.h"
#include "ids.h"
#include "paging.h"
#include "service_support.h"
#include "status.h"

namespace zarn::emu {

namespace {

using grpc::Status;

constexpr const char* kService = "ObjectStorageService";
// Checked before a key is added, so the tenth key succeeds and the eleventh is refused until one
// is deleted.
constexpr int kMaxKeysPerUser = 10;

// Buckets and session keys both get their endpoint here, so they agree for one data center.
// Buckets store the text at activation, so a change to this format doesn't reach buckets already
// saved.
std::string endpointOf(const std::string& dataCenterId) { return "https://objects." + dataCenterId + ".zarn.example"; }

// An empty data center id matches an activation in any data center; needActiveProject relies on
// this.
bool isActive(Call& call, const std::string& projectId, const std::string& dataCenterId) {
    for (const auto& a : call.store.data().activations()) {
        if (a.project_id() == projectId && (dataCenterId.empty() || a.data_center_id() == dataCenterId)) return true;
    }
    return false;
}

// Users belong to a project and not to a data center, so one activation anywhere is enough.
Status needActiveProject(Call& call, const std::string& projectId) {
    EMU_TRY(needProject(call, projectId, nullptr));
    if (!isActive(call, projectId, "")) return failedPrecondition("object storage is not active for project " + projectId);
    return Status::OK;
}

// Checks the project but not activation. The pointer leads to the stored record, which generateKey
// and deleteKey change in place.
Status needUser(Call& call, const std::string& projectId, const std::string& id, ev1::ObjectStorageUserRecord** out) {
    EMU_TRY(needProject(call, projectId, nullptr));
    EMU_TRY(requireText(id, "id"));
    *out = call.store.findObjectStorageUser(projectId, id);
    if (!*out) return notFound("object storage user " + id + " not found");
    return Status::OK;
}

// Adds the activation and its default bucket as a pair, after all checks have passed. The test for
// an existing activation also stops a repeated request from adding a second bucket for the same
// data center.
Status activate(Call& call, const cv1::ActivateRequest& r) {
    EMU_TRY(needProject(call, r.project_id(), nullptr));
    const MarketDataCenter* dc = nullptr;
    EMU_TRY(needMarketDataCenter(call, r.data_center_id(), "data_center_id", &dc));
    if (isActive(call, r.project_id(), dc->id)) {
        return alreadyExists("object storage is already active for project " + r.project_id() + " in data center " +
                             dc->id);
    }
    auto* activation = call.store.add<ev1::Activation>();
    activation->set_project_id(r.project_id());
    activation->set_data_center_id(dc->id);
    auto* bucket = call.store.add<cv1::ObjectStorageBucket>();
    bucket->set_project_id(r.project_id());
    bucket->set_id(defaultBucketId(dc->id));
    bucket->set_data_center_id(dc->id);
    bucket->set_endpoint(endpointOf(dc->id));
    return Status::OK;
}

// The user starts without keys, so a client has to call GenerateObjectStorageKey before it has
// credentials. The id must be unique within the project, but another project may use it too.
Status createUser(Call& call, const cv1::CreateObjectStorageUserRequest& r, cv1::ObjectStorageUser* out) {
    EMU_TRY(needActiveProject(call, r.project_id()));
    EMU_TRY(checkResourceId(r.id(), "id"));
    if (call.store.findObjectStorageUser(r.project_id(), r.id())) {
        return alreadyExists("object storage user " + r.id() + " already exists");
    }
    auto* user = call.store.add<ev1::ObjectStorageUserRecord>();
    user->set_project_id(r.project_id());
    user->set_id(r.id());
    out->set_id(r.id());
    return Status::OK;
}

// The lookup is there to report a missing user, since the removal alone would pass silently. The
// user's keys are part of the record and disappear with it.
Status deleteUser(Call& call, const cv1::DeleteObjectStorageUserRequest& r) {
    ev1::ObjectStorageUserRecord* user = nullptr;
    EMU_TRY(needUser(call, r.project_id(), r.id(), &user));
    call.store.removeWhere<ev1::ObjectStorageUserRecord>([&](const ev1::ObjectStorageUserRecord& u) {
        return u.project_id() == r.project_id() && u.id() == r.id();
    });
    return Status::OK;
}

Status generateKey(Call& call, const cv1::GenerateObjectStorageKeyRequest& r, cv1::ObjectStorageKey* out) {
    ev1::ObjectStorageUserRecord* user = nullptr;
    EMU_TRY(needUser(call, r.project_id(), r.id(), &user));
    // The limit is tested before anything is generated, so a refused call leaves the user
    // unchanged.
    if (user->keys_size() >= kMaxKeysPerUser) {
        return failedPrecondition("object storage user " + r.id() + " already has " + std::to_string(kMaxKeysPerUser) +
                                  " keys");
    }
    // The secret is shown once, in this answer; only its digest is kept.
    std::string access = "ZAK" + randomText(17, kUpperAlnum);
    // The access key above has a fixed prefix of 3 characters and 17 random ones, 20 in total. It
    // is stored as it is, because deleteKey finds keys by it.
    std::string secret = randomText(40, kBase62);
    auto* key = user->add_keys();
    key->set_access_key(access);
    // A lost secret can't be read back from the digest; the client has to generate another key.
    // Storing the secret itself would put it into the saved state.
    key->set_secret_sha256(sha256Hex(secret));
    out->set_id(r.id());
    out->set_access_key(access);
    out->set_secret_key(secret);
    return Status::OK;
}

// Searches the keys of the named user alone. A key that belongs to someone else is reported as not
// found, the same as one that doesn't exist.
Status deleteKey(Call& call, const cv1::DeleteObjectStorageKeyRequest& r) {
    ev1::ObjectStorageUserRecord* user = nullptr;
    EMU_TRY(needUser(call, r.project_id(), r.id(), &user));
    EMU_TRY(requireText(r.access_key(), "access_key"));
    // The number removed doubles as the existence check, so no separate search is needed.
    int removed = removeIf(user->mutable_keys(),
                           [&](const ev1::ObjectStorageKeyRecord& k) { return k.access_key() == r.access_key(); });
    if (removed == 0) return notFound("access key " + r.access_key() + " not found");
    return Status::OK;
}

// Doesn't require activation: a project that hasn't activated storage has no buckets to list,
// which isn't treated as an error.
Status listBuckets(Call& call, const cv1::ListObjectStorageBucketsRequest& r, cv1::ListObjectStorageBucketsResponse* out) {
    EMU_TRY(needProject(call, r.project_id(), nullptr));
    std::vector<const cv1::ObjectStorageBucket*> buckets;
    for (const auto& b : call.store.data().buckets()) {
        if (b.project_id() == r.project_id()) buckets.push_back(&b);
    }
    PageWindow window;
    EMU_TRY(pageWindow(r.page_number(), r.page_size(), buckets.size(), &window));
    for (size_t i = window.begin; i < window.end; ++i) *out->add_buckets() = *buckets[i];
    // Receives the count of the project's buckets, not of the page, so a client can tell whether
    // more pages follow.
    setPageFields(out, buckets.size(), window);
    return Status::OK;
}

// Needs activation in the very data center asked for, which is stricter than creating a user. The
// credentials are made up afresh on each call and not stored, so they don't count toward a user's
// key limit and can't be removed with deleteKey.
Status sessionKey(Call& call, const cv1::GetObjectStorageSessionKeyRequest& r,
                  cv1::GetObjectStorageSessionKeyResponse* out) {
    EMU_TRY(needProject(call, r.project_id(), nullptr));
    const MarketDataCenter* dc = nullptr;
    EMU_TRY(needMarketDataCenter(call, r.data_center_id(), "data_center_id", &dc));
    if (!isActive(call, r.project_id(), dc->id)) {
        return failedPrecondition("object storage is not active for project " + r.project_id() + " in data center " +
                                  dc->id);
    }
    out->set_session_name("session-" + randomText(12, kLowerAlnum));
    out->set_access_key("ZST" + randomText(17, kUpperAlnum));
    out->set_secret_key(randomText(40, kBase62));
    out->set_session_token(randomText(96, kBase62));
    out->set_endpoint(endpointOf(dc->id));
    return Status::OK;
}

}  // namespace

// The prefix takes 8 characters, leaving 55 for the data center id. An id of 60 characters makes
// 68, and the last 5 are cut. Dashes are stripped after the cut, because the cut itself can leave
// one at the end. Ids that differ only beyond character 55 give the same name.
std::string defaultBucketId(const std::string& dataCenterId) {
    std::string id = "default-" + dataCenterId;
    if (id.size() > 63) id.resize(63);
    while (!id.empty() && id.back() == '-') id.pop_back();
    return id;
}

grpc::Status ObjectStorageService::Activate(grpc::ServerContext* ctx, const cv1::ActivateRequest* r,
                                            google::protobuf::Empty*) {
    return rt_.write(ctx, *r, kService, "Activate", [&](Call& call) { return activate(call, *r); });
}

grpc::Status ObjectStorageService::CreateObjectStorageUser(grpc::ServerContext* ctx,
                                                           const cv1::CreateObjectStorageUserRequest* r,
                                                           cv1::ObjectStorageUser* out) {
    return rt_.write(ctx, *r, kService, "CreateObjectStorageUser", [&](Call& call) { return createUser(call, *r, out); });
}

grpc::Status ObjectStorageService::DeleteObjectStorageUser(grpc::ServerContext* ctx,
                                                           const cv1::DeleteObjectStorageUserRequest* r,
                                                           cv1::DeleteObjectStorageUserResponse*) {
    return rt_.write(ctx, *r, kService, "DeleteObjectStorageUser", [&](Call& call) { return deleteUser(call, *r); });
}

// Runs as a write because the key record is added to the user, although the client mainly wants
// the answer.
grpc::Status ObjectStorageService::GenerateObjectStorageKey(grpc::ServerContext* ctx,
                                                            const cv1::GenerateObjectStorageKeyRequest* r,
                                                            cv1::ObjectStorageKey* out) {
    return rt_.write(ctx, *r, kService, "GenerateObjectStorageKey", [&](Call& call) { return generateKey(call, *r, out); });
}

grpc::Status ObjectStorageService::DeleteObjectStorageKey(grpc::ServerContext* ctx,
                                                          const cv1::DeleteObjectStorageKeyRequest* r,
                                                          cv1::DeleteObjectStorageKeyResponse*) {
    return rt_.write(ctx, *r, kService, "DeleteObjectStorageKey", [&](Call& call) { return deleteKey(call, *r); });
}

grpc::Status ObjectStorageService::GetObjectStorageBucket(grpc::ServerContext* ctx,
                                                          const cv1::GetObjectStorageBucketRequest* r,
                                                          cv1::ObjectStorageBucket* out) {
    return rt_.read(ctx, *r, kService, "GetObjectStorageBucket", [&](Call& call) {
        EMU_TRY(needProject(call, r->project_id(), nullptr));
        EMU_TRY(requireText(r->id(), "id"));
        // Looked up by project and id together, so a bucket of another project is reported as not
        // found.
        const cv1::ObjectStorageBucket* bucket = call.store.findBucket(r->project_id(), r->id());
        if (!bucket) return notFound("bucket " + r->id() + " not found");
        *out = *bucket;
        return Status::OK;
    });
}

grpc::Status ObjectStorageService::ListObjectStorageBuckets(grpc::ServerContext* ctx,
                                                            const cv1::ListObjectStorageBucketsRequest* r,
                                                            cv1::ListObjectStorageBucketsResponse* out) {
    return rt_.read(ctx, *r, kService, "ListObjectStorageBuckets", [&](Call& call) { return listBuckets(call, *r, out); });
}

// A read is enough although secrets are produced, since sessionKey fills the answer and leaves the
// store untouched.
grpc::Status ObjectStorageService::GetObjectStorageSessionKey(grpc::ServerContext* ctx,
                                                              const cv1::GetObjectStorageSessionKeyRequest* r,
                                                              cv1::GetObjectStorageSessionKeyResponse* out) {
    return rt_.read(ctx, *r, kService, "GetObjectStorageSessionKey", [&](Call& call) { return sessionKey(call, *r, out); });
}

}  // namespace zarn::emu
