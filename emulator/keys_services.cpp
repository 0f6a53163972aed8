// SSH keys and API keys of the user.
#include "access_services.h"
#include "ids.h"
#include "paging.h"
#include "service_support.h"
#include "ssh_key_text.h"
#include "status.h"

namespace zarn::emu {

namespace {

using grpc::Status;

// In bytes, measured on the text as sent, before it is parsed.
constexpr size_t kMaxPublicKeyText = 16 * 1024;

// Every check comes before the record is added, so a refused request leaves the store as it was.
// Of the key in the request, public_key is the one field read; id, time, fingerprint, type and
// comment are filled in here.
Status createSshKey(Call& call, const cv1::CreateSshKeyRequest& r, cv1::SshKey* out) {
    if (!r.has_ssh_key()) return invalidArgument("ssh_key is required");
    const std::string& text = r.ssh_key().public_key();
    EMU_TRY(requireText(text, "ssh_key.public_key"));
    if (text.size() > kMaxPublicKeyText) return invalidArgument("ssh_key.public_key is too long");
    auto key = parsePublicKeyText(text);
    if (!key) return invalidArgument("ssh_key.public_key holds no ssh public key");
    for (const auto& existing : call.store.data().ssh_keys()) {
        // Duplicates are judged by fingerprint and within one user: the same key sent as a
        // different text is refused if its fingerprint matches, while another user may register it
        // too.
        if (existing.user_id() == call.user.id() && existing.key().fingerprint() == key->fingerprint) {
            return alreadyExists("ssh key " + key->fingerprint + " already exists");
        }
    }
    ev1::SshKeyRecord* record = call.store.add<ev1::SshKeyRecord>();
    record->set_user_id(call.user.id());
    // A reference into the stored record, so the setters below change the store itself; the answer
    // is copied from it once it is complete.
    cv1::SshKey& stored = *record->mutable_key();
    stored.set_id(newUuid());
    *stored.mutable_create_time() = timestampFromMs(call.now);
    // The text is kept exactly as sent, beside the parts parsed from it.
    stored.set_public_key(text);
    stored.set_fingerprint(key->fingerprint);
    stored.set_type(key->type);
    stored.set_comment(key->comment);
    *out = stored;
    return Status::OK;
}

Status deleteSshKey(Call& call, const cv1::DeleteSshKeyRequest& r) {
    EMU_TRY(requireText(r.id(), "id"));
    // The owner is part of the match, so another user's key id removes nothing and gets the same
    // "not found" as an id that does not exist.
    int removed = call.store.removeWhere<ev1::SshKeyRecord>([&](const ev1::SshKeyRecord& k) {
        return k.user_id() == call.user.id() && k.key().id() == r.id();
    });
    if (removed == 0) return notFound("ssh key " + r.id() + " not found");
    return Status::OK;
}

// Gathers pointers to the user's keys and copies just those on the requested page. The pointers
// lead into the store, which must not change until the copying is done.
Status listSshKeys(Call& call, const cv1::ListSshKeysRequest& r, cv1::ListSshKeysResponse* out) {
    std::vector<const cv1::SshKey*> keys;
    for (const auto& k : call.store.data().ssh_keys()) {
        if (k.user_id() == call.user.id()) keys.push_back(&k.key());
    }
    PageWindow window;
    // The count passed is that of the user's own keys, so page limits and totals do not reveal how
    // many keys others have.
    EMU_TRY(pageWindow(r.page_number(), r.page_size(), keys.size(), &window));
    // The window is half-open: begin 20 and end 40 copy keys 20 to 39.
    for (size_t i = window.begin; i < window.end; ++i) *out->add_ssh_keys() = *keys[i];
    setPageFields(out, keys.size(), window);
    return Status::OK;
}

// Copies id and creation time and leaves out the owner and the digest. The key field stays empty,
// so listing and verifying cannot return a secret; generateApiKey fills it in afterwards.
cv1::ApiKey publicView(const ev1::ApiKeyRecord& record) {
    cv1::ApiKey key;
    key.set_id(record.id());
    *key.mutable_create_time() = record.create_time();
    return key;
}

// The caller chooses the id, which has to be unique among that user's keys; two users may use the
// same one. The id is checked before the secret is made and the record added.
Status generateApiKey(Call& call, const cv1::GenerateApiKeyRequest& r, cv1::ApiKey* out) {
    EMU_TRY(checkResourceId(r.apikey_id(), "apikey_id"));
    for (const auto& k : call.store.data().api_keys()) {
        if (k.user_id() == call.user.id() && k.id() == r.apikey_id()) {
            return alreadyExists("api key " + r.apikey_id() + " already exists");
        }
    }
    // The key itself is shown once, in this answer; only its digest is kept.
    std::string secret = "zk_" + randomText(40, kBase62);
    ev1::ApiKeyRecord* record = call.store.add<ev1::ApiKeyRecord>();
    record->set_id(r.apikey_id());
    record->set_user_id(call.user.id());
    // The digest covers the whole 43 characters, "zk_" included. It carries no salt, so
    // VerifyApiKey can hash the text it receives in the same way and compare; changing the hashed
    // form here would stop stored keys from matching.
    record->set_key_sha256(sha256Hex(secret));
    *record->mutable_create_time() = timestampFromMs(call.now);
    *out = publicView(*record);
    // Set after the assignment from publicView, which replaces the whole message and would erase
    // it.
    out->set_key(secret);
    return Status::OK;
}

Status deleteApiKey(Call& call, const cv1::DeleteApiKeyRequest& r) {
    EMU_TRY(requireText(r.name(), "name"));
    // The request's name is compared with the record's id, the one given as apikey_id at creation.
    // A key of another user counts as not found.
    int removed = call.store.removeWhere<ev1::ApiKeyRecord>([&](const ev1::ApiKeyRecord& k) {
        return k.user_id() == call.user.id() && k.id() == r.name();
    });
    if (removed == 0) return notFound("api key " + r.name() + " not found");
    return Status::OK;
}

// Works as listSshKeys does, but holds whole records and turns those on the page into their public
// form.
Status listApiKeys(Call& call, const cv1::ListApiKeysRequest& r, cv1::ListApiKeysResponse* out) {
    std::vector<const ev1::ApiKeyRecord*> keys;
    for (const auto& k : call.store.data().api_keys()) {
        if (k.user_id() == call.user.id()) keys.push_back(&k);
    }
    PageWindow window;
    EMU_TRY(pageWindow(r.page_number(), r.page_size(), keys.size(), &window));
    for (size_t i = window.begin; i < window.end; ++i) *out->add_api_keys() = publicView(*keys[i]);
    setPageFields(out, keys.size(), window);
    return Status::OK;
}

}  // namespace

// The service methods pass their work as a lambda to rt_: those that add or remove records go
// through write, the lists through read. A new method that changes the store belongs with write.
grpc::Status SshKeyService::CreateSshKey(grpc::ServerContext* ctx, const cv1::CreateSshKeyRequest* r,
                                         cv1::SshKey* out) {
    return rt_.write(ctx, *r, "SshKeyService", "CreateSshKey", [&](Call& call) { return createSshKey(call, *r, out); });
}

grpc::Status SshKeyService::DeleteSshKey(grpc::ServerContext* ctx, const cv1::DeleteSshKeyRequest* r, Empty*) {
    return rt_.write(ctx, *r, "SshKeyService", "DeleteSshKey", [&](Call& call) { return deleteSshKey(call, *r); });
}

grpc::Status SshKeyService::ListSshKeys(grpc::ServerContext* ctx, const cv1::ListSshKeysRequest* r,
                                        cv1::ListSshKeysResponse* out) {
    return rt_.read(ctx, *r, "SshKeyService", "ListSshKeys", [&](Call& call) { return listSshKeys(call, *r, out); });
}

grpc::Status ApiKeyService::DeleteApiKey(grpc::ServerContext* ctx, const cv1::DeleteApiKeyRequest* r, Empty*) {
    return rt_.write(ctx, *r, "ApiKeyService", "DeleteApiKey", [&](Call& call) { return deleteApiKey(call, *r); });
}

grpc::Status ApiKeyService::GenerateApiKey(grpc::ServerContext* ctx, const cv1::GenerateApiKeyRequest* r,
                                           cv1::ApiKey* out) {
    return rt_.write(ctx, *r, "ApiKeyService", "GenerateApiKey", [&](Call& call) { return generateApiKey(call, *r, out); });
}

grpc::Status ApiKeyService::ListApiKeys(grpc::ServerContext* ctx, const cv1::ListApiKeysRequest* r,
                                        cv1::ListApiKeysResponse* out) {
    return rt_.read(ctx, *r, "ApiKeyService", "ListApiKeys", [&](Call& call) { return listApiKeys(call, *r, out); });
}

// Checking a key needs no other key: the key to check is the credential.
grpc::Status ApiKeyService::VerifyApiKey(grpc::ServerContext* ctx, const cv1::VerifyApiKeyRequest* r,
                                         cv1::ApiKey* out) {
    // The lambda receives the store rather than a Call, so there is no call.user to filter by and
    // the keys of all users are searched.
    return rt_.open(ctx, *r, "ApiKeyService", "VerifyApiKey", [&](Store& store, int64_t) {
        EMU_TRY(requireText(r->key(), "key"));
        std::string digest = sha256Hex(r->key());
        for (const auto& k : store.data().api_keys()) {
            // The digest is compared first, so the owner is looked up just for a match. A key
            // whose owner is no longer found is passed over and ends in the same answer as an
            // unknown key.
            if (k.key_sha256() == digest && findUser(store, k.user_id())) {
                *out = publicView(k);
                return Status::OK;
            }
        }
        return unauthenticated("invalid api key");
    });
}

}  // namespace zarn::emu
