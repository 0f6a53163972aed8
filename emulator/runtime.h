// What every call goes through: injected faults, the API key check, one lock
// over the state, and — for calls that change something — the state file
// written before the answer leaves, with the change undone if it cannot be.
#pragma once

#include <grpcpp/server_context.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"
#include "faults.h"
#include "store.h"

namespace zarn::emu {

struct RuntimeOptions {
    std::string statePath;          // empty: nothing is saved
    int64_t transitionDelayMs = 0;  // how long machines and networks stay in a passing state
    bool logCalls = false;          // one line per call on standard error
    FaultPlan faults;
};

// One call's view of the world.
struct Call {
    Store& store;
    const ev1::User& user;  // the owner of the call's API key
    int64_t now;            // milliseconds since the epoch, fixed for the call
    int64_t transitionDelayMs;
};

class Runtime {
public:
    explicit Runtime(RuntimeOptions options);

    // Loads the state file, installs the start key as the API key "emulator",
    // makes sure the generated projects seed-00001 ... seed-<seedProjects>
    // exist, and saves.
    Err start(const std::string& startKey, int seedProjects);

    using Handler = std::function<grpc::Status(Call&)>;
    // A call that only reads.
    grpc::Status read(grpc::ServerContext* context, std::string_view service, std::string_view method,
                      const Handler& handler);
    // A call that may change the state: on failure every change is undone.
    grpc::Status write(grpc::ServerContext* context, std::string_view service, std::string_view method,
                       const Handler& handler);
    // A call that needs no API key (checking a key is one).
    grpc::Status open(grpc::ServerContext* context, std::string_view service, std::string_view method,
                      const std::function<grpc::Status(Store&, int64_t now)>& handler);

private:
    grpc::Status serve(grpc::ServerContext* context, std::string_view service, std::string_view method,
                       bool needsKey, bool writes, const Handler& handler,
                       const std::function<grpc::Status(Store&, int64_t)>* openHandler);
    grpc::Status injectFault(grpc::ServerContext* context, std::string_view service, std::string_view method);
    grpc::Status authenticate(grpc::ServerContext* context, const ev1::User** user);
    Err save();

    RuntimeOptions options_;
    std::mutex mu_;
    Store store_;
    // The state as last saved (to the file, or only here), in binary form:
    // what a failed change returns to.
    std::string saved_;
};

// The owner of an API key: the demo user, or a user of the state.
const ev1::User* findUser(Store& store, const std::string& userId);

}  // namespace zarn::emu
