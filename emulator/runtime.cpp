#include "runtime.h"

#include <cctype>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include "catalog.h"
#include "ids.h"
#include "request_checks.h"
#include "ssh_key_text.h"
#include "status.h"

namespace zarn::emu {

namespace {

constexpr const char* kStartKeyId = "emulator";

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The key of an "authorization: Bearer <key>" header, or empty.
std::string bearerKey(grpc::ServerContext* context) {
    const auto& metadata = context->client_metadata();
    auto it = metadata.find("authorization");
    if (it == metadata.end()) return "";
    std::string_view value(it->second.data(), it->second.size());
    if (value.size() < 7 || lowerCase(value.substr(0, 7)) != "bearer ") return "";
    value.remove_prefix(7);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return std::string(value);
}

std::string seedProjectId(int n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    return "seed-" + digits;
}

// The n-th generated SSH key: an ed25519 key whose bytes come from n, named
// by its comment.
std::string seedSshKeyText(const std::string& comment) {
    auto field = [](std::string_view bytes) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((bytes.size() >> shift) & 0xff);
        return out + std::string(bytes);
    };
    const std::string point = sha256Hex(comment).substr(0, 32);
    return "ssh-ed25519 " + base64Encode(field("ssh-ed25519") + field(point), false, true) + " " + comment;
}

// seed-00001 ... seed-N among the user's SSH keys; a restart with the same N adds nothing.
void addSeedSshKeys(ev1::State& state, int count) {
    std::set<std::string> existing;
    for (const auto& k : state.ssh_keys()) existing.insert(k.key().comment());
    for (int n = 1; n <= count; ++n) {
        std::string comment = seedProjectId(n);
        if (existing.count(comment)) continue;
        std::string text = seedSshKeyText(comment);
        auto parsed = parsePublicKeyText(text);
        if (!parsed) continue;
        auto* record = state.add_ssh_keys();
        record->set_user_id(catalog().user.id());
        auto& key = *record->mutable_key();
        key.set_id(newUuid());
        *key.mutable_create_time() = timestampFromMs(catalog().createdMs);
        key.set_public_key(text);
        key.set_fingerprint(parsed->fingerprint);
        key.set_type(parsed->type);
        key.set_comment(comment);
    }
}

// API keys seed-00001 ... seed-N of the user, each the digest of a random
// secret that is never shown; a restart with the same N adds nothing.
void addSeedApiKeys(ev1::State& state, int count) {
    std::set<std::string> existing;
    for (const auto& k : state.api_keys()) existing.insert(k.id());
    for (int n = 1; n <= count; ++n) {
        std::string id = seedProjectId(n);
        if (existing.count(id)) continue;
        ev1::ApiKeyRecord* record = state.add_api_keys();
        record->set_id(id);
        record->set_user_id(catalog().user.id());
        record->set_key_sha256(sha256Hex(randomText(40, kBase62)));
        *record->mutable_create_time() = timestampFromMs(catalog().createdMs);
    }
}

// Adds the key as "emulator" (or "emulator-N" when that id is taken by
// another key), unless the state knows it already.
void addStartKey(ev1::State& state, const std::string& key) {
    auto& keys = *state.mutable_api_keys();
    const std::string digest = sha256Hex(key);
    if (findFirst(&keys, [&](const auto& k) { return k.key_sha256() == digest; })) return;
    std::string id = kStartKeyId;
    for (int n = 2; findFirst(&keys, [&](const auto& k) { return k.id() == id; }); ++n) {
        id = std::string(kStartKeyId) + "-" + std::to_string(n);
    }
    ev1::ApiKeyRecord* record = keys.Add();
    record->set_id(id);
    record->set_user_id(catalog().user.id());
    record->set_key_sha256(digest);
    *record->mutable_create_time() = timestampFromMs(nowMs());
}

// A random start far below the top of the range, so that counting on from it
// never wraps.
uint64_t randomJournalBase() {
    static std::mt19937_64 generator{std::random_device{}()};
    return (generator() >> 24) + 1;
}

}  // namespace

const ev1::User* findUser(Store& store, const std::string& userId) {
    if (catalog().user.id() == userId) return &catalog().user;
    return store.findUserById(userId);
}

Runtime::Runtime(RuntimeOptions options) : options_(std::move(options)) {}

Err Runtime::start(const std::string& givenKey, int seedProjects, std::string* generated) {
    std::unique_lock lock(mu_);
    if (!options_.statePath.empty()) {
        // The lock first: nothing is read while another emulator may write.
        if (Err err = journal_.open(options_.statePath)) return err;
        removeStaleTempFiles(options_.statePath);
        // Nothing is written until both files have been read whole: a
        // refusal leaves them as they were.
        bool existed = false;
        uint64_t stateBytes = 0;
        auto loaded = loadStateFile(options_.statePath, &existed, &stateBytes);
        if (!loaded) return loaded.error();
        std::string notice;
        if (Err err = journal_.replay(&*loaded, options_.statePath, existed ? static_cast<int64_t>(stateBytes) : -1,
                                      &notice)) {
            return err;
        }
        if (!notice.empty()) std::fprintf(stderr, "zarn-emulator: %s\n", notice.c_str());
        store_.replace(std::move(*loaded));
    }
    ev1::State& state = store_.unrecorded();
    // Keys of the state stay valid: a restart must not revoke a key that a
    // configuration file holds.
    std::string startKey = givenKey;
    if (startKey.empty() && state.api_keys_size() == 0) {
        startKey = "zk_" + randomText(40, kBase62);
        if (generated) *generated = startKey;
    }
    if (!startKey.empty()) addStartKey(state, startKey);

    // seed-00001 ... seed-N exist afterwards; a restart with the same N adds nothing.
    std::set<std::string> existing;
    for (const auto& p : state.projects()) existing.insert(p.project().id());
    for (int n = 1; n <= seedProjects; ++n) {
        std::string id = seedProjectId(n);
        if (existing.count(id)) continue;
        auto* record = state.add_projects();
        record->set_seq(store_.nextSeq());
        record->mutable_project()->set_id(id);
        record->mutable_project()->set_billing_account_id(catalog().billingAccount.id());
        record->mutable_project()->set_create_by(catalog().user.email());
    }
    addSeedSshKeys(state, options_.seedSshKeys);
    addSeedApiKeys(state, options_.seedApiKeys);
    return compact();
}

Err Runtime::compact() {
    if (options_.statePath.empty()) return std::nullopt;
    // Each state file written starts its journal at a number of its own, so
    // that a journal continues only the state file it was written for: not a
    // replaced or deleted one, nor this one when it holds the journal already
    // (a stop between the rename and emptying the journal).
    const uint64_t before = store_.data().journal_seq();
    store_.setJournalSeq(randomJournalBase());
    if (Err err = saveStateFile(options_.statePath, store_.data(), &snapshotBytes_)) {
        store_.setJournalSeq(before);
        return err;
    }
    // The journal no longer continues the state file: until it is emptied,
    // changes go to the state file whole.
    Err err = journal_.clear();
    journalStale_ = err.has_value();
    return err;
}

grpc::Status Runtime::injectFault(grpc::ServerContext* context, std::string_view service,
                                  std::string_view method) {
    const std::optional<Fault> fault = options_.faults.take(service, method);
    if (!fault) return grpc::Status::OK;
    auto until = std::chrono::steady_clock::now() + fault->delay;
    while (std::chrono::steady_clock::now() < until) {
        if (context->IsCancelled()) return {grpc::StatusCode::CANCELLED, "call cancelled"};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fault->code && *fault->code != grpc::StatusCode::OK) {
        if (fault->pushback)
            context->AddTrailingMetadata("grpc-retry-pushback-ms", std::to_string(fault->pushback->count()));
        return {*fault->code, "injected fault"};
    }
    return grpc::Status::OK;
}

grpc::Status Runtime::authenticate(grpc::ServerContext* context, const ev1::User** user) {
    std::string key = bearerKey(context);
    if (key.empty()) return unauthenticated("missing api key");
    std::string digest = sha256Hex(key);
    for (const auto& record : store_.data().api_keys()) {
        if (record.key_sha256() == digest) {
            *user = findUser(store_, record.user_id());
            if (*user) return grpc::Status::OK;
        }
    }
    return unauthenticated("invalid api key");
}

grpc::Status Runtime::serve(grpc::ServerContext* context, const google::protobuf::Message& request,
                            std::string_view service, std::string_view method, bool needsKey, bool writes,
                            const Handler& handler, const std::function<grpc::Status(Store&, int64_t)>* openHandler) {
    grpc::Status status = injectFault(context, service, method);
    if (status.ok()) {
        status = writes ? change(context, request, handler) : look(context, request, needsKey, handler, openHandler);
    }
    return status;
}

grpc::Status Runtime::look(grpc::ServerContext* context, const google::protobuf::Message& request, bool needsKey,
                           const Handler& handler, const std::function<grpc::Status(Store&, int64_t)>* openHandler) {
    // Readers share the state: they run beside each other, and wait only
    // while a change is being made in memory.
    std::shared_lock lock(mu_);
    int64_t now = nowMs();
    if (openHandler) {
        EMU_TRY(checkRequest(request));
        return (*openHandler)(store_, now);
    }
    const ev1::User* user = nullptr;
    if (needsKey) EMU_TRY(authenticate(context, &user));
    EMU_TRY(checkRequest(request));
    Call call{store_, *user, now, options_.transitionDelayMs, options_.externalAddresses};
    return handler(call);
}

grpc::Status Runtime::change(grpc::ServerContext* context, const google::protobuf::Message& request,
                             const Handler& handler) {
    uint64_t ticket = 0;
    {
        std::unique_lock lock(mu_);
        const ev1::User* user = nullptr;
        EMU_TRY(authenticate(context, &user));
        EMU_TRY(checkRequest(request));
        Call call{store_, *user, nowMs(), options_.transitionDelayMs, options_.externalAddresses};
        // Handlers check and change freely: the store records each change, so
        // that a failure undoes exactly what the call did.
        store_.begin();
        grpc::Status status = handler(call);
        if (!status.ok()) {
            store_.rollback();
            return status;
        }
        if (options_.statePath.empty()) {
            store_.commit();
            return status;
        }
        ev1::JournalEntry entry = store_.recorded();
        if (store_.isEmpty(entry)) {
            store_.commit();
            return status;
        }
        if (journalStale_) {
            if (Err err = compact()) {
                store_.rollback();
                std::fprintf(stderr, "zarn-emulator: %s\n", err->text().c_str());
                return {grpc::StatusCode::UNAVAILABLE, "the change could not be saved"};
            }
            store_.commit();
            return status;
        }
        entry.set_seq(store_.data().journal_seq() + 1);
        if (Err err = journal_.append(entry, &ticket)) {
            store_.rollback();
            std::fprintf(stderr, "zarn-emulator: %s\n", err->text().c_str());
            return {grpc::StatusCode::UNAVAILABLE, "the change could not be saved"};
        }
        store_.commit();
        store_.setJournalSeq(entry.seq());
        // Now and then the journal is folded into the state file, so that it
        // stays short and a start replays little.
        if (journal_.bytes() > std::max<uint64_t>(options_.compactAfterBytes, 2 * snapshotBytes_)) {
            if (Err err = compact()) std::fprintf(stderr, "zarn-emulator: %s\n", err->text().c_str());
        }
    }
    // The flush to disk runs outside the lock: readers go on, and writers
    // that wait together share one flush. The answer waits for it.
    if (Err err = journal_.syncUpTo(ticket)) {
        std::fprintf(stderr, "zarn-emulator: %s\n", err->text().c_str());
        return {grpc::StatusCode::UNAVAILABLE, "the change could not be saved"};
    }
    return grpc::Status::OK;
}

grpc::Status Runtime::read(grpc::ServerContext* context, const google::protobuf::Message& request,
                           std::string_view service, std::string_view method,
                           const Handler& handler) {
    return serve(context, request, service, method, true, false, handler, nullptr);
}

grpc::Status Runtime::write(grpc::ServerContext* context, const google::protobuf::Message& request,
                           std::string_view service, std::string_view method,
                            const Handler& handler) {
    return serve(context, request, service, method, true, true, handler, nullptr);
}

grpc::Status Runtime::open(grpc::ServerContext* context, const google::protobuf::Message& request,
                           std::string_view service, std::string_view method,
                           const std::function<grpc::Status(Store&, int64_t)>& handler) {
    return serve(context, request, service, method, false, false, Handler(), &handler);
}

}  // namespace zarn::emu
