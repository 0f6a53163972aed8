// A real emulator on 127.0.0.1 for the service tests, and calls on it with or
// without an API key.
#pragma once

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime.h"
#include "server.h"

namespace zarn::emu::testing {

// The runtime is started with this key and call() sends it by default, so a test names a key only
// when it wants another one or none.
inline const std::string kTestKey = "zk_test_key_for_the_unit_tests";

// Built in a fixed order: the runtime first, then the server that refers to it, then a channel to
// the address the server reports once it listens.
class RunningEmulator {
public:
    explicit RunningEmulator(RuntimeOptions options = {}, int seedProjects = 0) {
        runtime_ = std::make_unique<Runtime>(std::move(options));
        // ASSERT_ macros return from the function and cannot be used in a constructor, so a failed
        // start is recorded and construction goes on.
        Err err = runtime_->start(kTestKey, seedProjects);
        EXPECT_FALSE(err) << (err ? err->text() : "");
        server_ = std::make_unique<EmulatorServer>(*runtime_);
        err = server_->start(ListenOptions{});
        EXPECT_FALSE(err) << (err ? err->text() : "");
        channel_ = grpc::CreateChannel(server_->address(), grpc::InsecureChannelCredentials());
    }
    // Stops the server while the runtime still exists; the members are destroyed only after this
    // body.
    ~RunningEmulator() { server_->stop(std::chrono::milliseconds(0)); }

    template <class Service>
    std::unique_ptr<typename Service::Stub> stub() {
        // Stubs of different services share the one channel.
        return Service::NewStub(channel_);
    }

    // stub.method(request) with the given key ("" sends no authorization header).
    template <class Stub, class Request, class Response>
    grpc::Status call(Stub& stub, grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                      const Request& request, Response* response, const std::string& key = kTestKey,
                      int deadlineMs = 0) {
        // A ClientContext serves a single call, so a new one is made here.
        grpc::ClientContext context;
        if (!key.empty()) context.AddMetadata("authorization", "Bearer " + key);
        // Zero leaves the call without a deadline.
        if (deadlineMs > 0) {
            context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(deadlineMs));
        }
        return (stub.*method)(&context, request, response);
    }

private:
    // Members are destroyed in reverse order, so the server goes before the runtime it refers to.
    // Keep this order.
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<EmulatorServer> server_;
    std::shared_ptr<grpc::Channel> channel_;
};

// Prints a failed status in assertions.
inline std::string describe(const grpc::Status& s) {
    return std::to_string(static_cast<int>(s.error_code())) + " " + s.error_message();
}

}  // namespace zarn::emu::testing
