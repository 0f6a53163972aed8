#include "runtime.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "catalog.h"
#include "ids.h"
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

}  // namespace

const ev1::User* findUser(Store& store, const std::string& userId) {
    if (catalog().user.id() == userId) return &catalog().user;
    return store.findUserById(userId);
}

Runtime::Runtime(RuntimeOptions options) : options_(std::move(options)) {}

Err Runtime::start(const std::string& startKey, int seedProjects) {
    std::lock_guard lock(mu_);
    if (!options_.statePath.empty()) {
        bool existed = false;
        auto loaded = loadStateFile(options_.statePath, &existed);
        if (!loaded) return loaded.error();
        if (existed) store_.replace(std::move(*loaded));
    }
    auto& keys = *store_.data().mutable_api_keys();
    ev1::ApiKeyRecord* key = findFirst(&keys, [](const auto& k) { return k.id() == kStartKeyId; });
    if (!key) {
        key = keys.Add();
        key->set_id(kStartKeyId);
        *key->mutable_create_time() = timestampFromMs(nowMs());
    }
    key->set_user_id(catalog().user.id());
    key->set_key_sha256(sha256Hex(startKey));

    // seed-00001 ... seed-N exist afterwards; a restart with the same N adds nothing.
    std::set<std::string> existing;
    for (const auto& p : store_.data().projects()) existing.insert(p.project().id());
    for (int n = 1; n <= seedProjects; ++n) {
        std::string id = seedProjectId(n);
        if (existing.count(id)) continue;
        auto* record = store_.data().add_projects();
        record->set_seq(store_.nextSeq());
        record->mutable_project()->set_id(id);
        record->mutable_project()->set_billing_account_id(catalog().billingAccount.id());
        record->mutable_project()->set_create_by(catalog().user.email());
    }
    return save();
}

Err Runtime::save() {
    if (options_.statePath.empty()) {
        store_.data().SerializeToString(&saved_);
        return std::nullopt;
    }
    return saveStateFile(options_.statePath, store_.data(), &saved_);
}

grpc::Status Runtime::injectFault(grpc::ServerContext* context, std::string_view service,
                                  std::string_view method) {
    const Fault* fault = options_.faults.find(service, method);
    if (!fault) return grpc::Status::OK;
    auto until = std::chrono::steady_clock::now() + fault->delay;
    while (std::chrono::steady_clock::now() < until) {
        if (context->IsCancelled()) return {grpc::StatusCode::CANCELLED, "call cancelled"};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fault->code && *fault->code != grpc::StatusCode::OK) {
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

grpc::Status Runtime::serve(grpc::ServerContext* context, std::string_view service, std::string_view method,
                            bool needsKey, bool writes, const Handler& handler,
                            const std::function<grpc::Status(Store&, int64_t)>* openHandler) {
    auto started = std::chrono::steady_clock::now();
    grpc::Status status = injectFault(context, service, method);
    if (status.ok()) {
        std::lock_guard lock(mu_);
        int64_t now = nowMs();
        if (openHandler) {
            status = (*openHandler)(store_, now);
        } else {
            const ev1::User* user = nullptr;
            status = needsKey ? authenticate(context, &user) : grpc::Status::OK;
            if (status.ok()) {
                Call call{store_, *user, now, options_.transitionDelayMs};
                if (!writes) {
                    status = handler(call);
                } else {
                    // Handlers check and change freely: a failure restores the state as
                    // it was last saved (a binary copy is kept, also without a state file).
                    status = handler(call);
                    if (status.ok()) {
                        if (Err err = save()) {
                            std::fprintf(stderr, "zarn-emulator: %s\n", err->text().c_str());
                            status = {grpc::StatusCode::UNAVAILABLE, "the change could not be saved"};
                        }
                    }
                    if (!status.ok()) {
                        ev1::State before;
                        before.ParseFromString(saved_);
                        store_.replace(std::move(before));
                    }
                }
            }
        }
    }
    if (options_.logCalls) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::fprintf(stderr, "zarn-emulator: %.*s/%.*s %d %lldms\n", static_cast<int>(service.size()),
                     service.data(), static_cast<int>(method.size()), method.data(),
                     static_cast<int>(status.error_code()), static_cast<long long>(ms.count()));
    }
    return status;
}

grpc::Status Runtime::read(grpc::ServerContext* context, std::string_view service, std::string_view method,
                           const Handler& handler) {
    return serve(context, service, method, true, false, handler, nullptr);
}

grpc::Status Runtime::write(grpc::ServerContext* context, std::string_view service, std::string_view method,
                            const Handler& handler) {
    return serve(context, service, method, true, true, handler, nullptr);
}

grpc::Status Runtime::open(grpc::ServerContext* context, std::string_view service, std::string_view method,
                           const std::function<grpc::Status(Store&, int64_t)>& handler) {
    return serve(context, service, method, false, false, Handler(), &handler);
}

}  // namespace zarn::emu
