// What every call goes through: injected faults, the API key check, the
// request checks, a lock over the state (shared by reads, exclusive for a
// change), and — for calls that change something — the change recorded, undone
// if the call fails, and written to the journal and flushed to disk before the
// answer leaves.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/server_context.h>

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "addresses.h"
#include "core/error.h"
#include "faults.h"
#include "journal.h"
#include "store.h"

namespace zarn::emu {

struct RuntimeOptions {
    std::string statePath;          // empty: nothing is saved
    int64_t transitionDelayMs = 0;  // how long machines and networks stay in a passing state
    std::optional<Cidr4> externalAddresses;  // where public addresses come from; none: the documentation ranges
    int seedSshKeys = 0;            // the user's SSH keys seed-00001 ... seed-N exist after start
    int seedApiKeys = 0;            // and API keys of those ids, whose secrets nobody knows
    // The journal is folded into the state file once it outgrows both this
    // and twice the state file.
    uint64_t compactAfterBytes = 1u << 20;
    FaultPlan faults;
};

// One call's view of the world.
struct Call {
    Store& store;
    const ev1::User& user;  // the owner of the call's API key
    int64_t now;            // milliseconds since the epoch, fixed for the call
    int64_t transitionDelayMs;
    std::optional<Cidr4> externalAddresses = {};
};

class Runtime {
public:
    explicit Runtime(RuntimeOptions options);

    // Loads the state file and keeps every API key it holds. A given key is
    // added to them (as "emulator", or "emulator-N" when that id is taken);
    // without one, a key is generated only when the state holds none, and
    // returned in *generated. Makes sure the generated projects seed-00001 ...
    // seed-<seedProjects> exist, and saves.
    Err start(const std::string& givenKey, int seedProjects, std::string* generated = nullptr);

    using Handler = std::function<grpc::Status(Call&)>;
    // Every call's request is checked before its handler (see request_checks.h).
    // A call that only reads.
    grpc::Status read(grpc::ServerContext* context, const google::protobuf::Message& request,
                      std::string_view service, std::string_view method,
                      const Handler& handler);
    // A call that may change the state: on failure every change is undone.
    grpc::Status write(grpc::ServerContext* context, const google::protobuf::Message& request,
                       std::string_view service, std::string_view method,
                       const Handler& handler);
    // A call that needs no API key (checking a key is one).
    grpc::Status open(grpc::ServerContext* context, const google::protobuf::Message& request,
                      std::string_view service, std::string_view method,
                      const std::function<grpc::Status(Store&, int64_t now)>& handler);

private:
    grpc::Status serve(grpc::ServerContext* context, const google::protobuf::Message& request,
                       std::string_view service, std::string_view method,
                       bool needsKey, bool writes, const Handler& handler,
                       const std::function<grpc::Status(Store&, int64_t)>* openHandler);
    grpc::Status look(grpc::ServerContext* context, const google::protobuf::Message& request, bool needsKey,
                      const Handler& handler, const std::function<grpc::Status(Store&, int64_t)>* openHandler);
    grpc::Status change(grpc::ServerContext* context, const google::protobuf::Message& request,
                        const Handler& handler);
    grpc::Status injectFault(grpc::ServerContext* context, std::string_view service, std::string_view method);
    grpc::Status authenticate(grpc::ServerContext* context, const ev1::User** user);
    // Writes the whole state to the state file and empties the journal.
    Err compact();

    RuntimeOptions options_;
    std::shared_mutex mu_;  // shared by reads, exclusive for a change
    Store store_;
    Journal journal_;             // open with a state file only
    uint64_t snapshotBytes_ = 0;  // the size of the state file as last written
    bool journalStale_ = false;   // written state file, journal not emptied
};

// The owner of an API key: the demo user, or a user of the state.
const ev1::User* findUser(Store& store, const std::string& userId);

}  // namespace zarn::emu
