// A real gRPC server on 127.0.0.1 that accepts any method, records every call
// and answers from the test's script. Unscripted calls answer UNIMPLEMENTED
// and are recorded, so a test fails on surprises.
#pragma once

#include <gtest/gtest.h>
#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarn::test {

// "/org.zarn.compute.v1.<service>/<method>", the full name on the wire.
std::string rpcName(const std::string& service, const std::string& method);

// One scripted answer: a response message or a status error, possibly late.
struct Reply {
    grpc::StatusCode code = grpc::StatusCode::OK;
    std::string message;              // the status message of an error
    std::string body;                 // the serialized response when code is OK
    std::chrono::milliseconds delay{0};  // ends early when the client cancels
};

// A delay long enough to outlast any test: the call ends only when cancelled.
inline constexpr std::chrono::milliseconds kUntilCancelled = std::chrono::hours(1);

// One call as the server received it.
struct RecordedCall {
    std::string method;   // full name, e.g. "/org.zarn.compute.v1.ProjectService/ListProjects"
    std::string request;  // the raw request bytes
    std::multimap<std::string, std::string> metadata;  // lower-case keys
    bool scripted = false;  // false: answered UNIMPLEMENTED
    bool cancelled = false; // the client cancelled before the answer went out

    // The first value of a header, or nullopt when the call carried none.
    std::optional<std::string> header(const std::string& key) const;
};

// The server's certificate chain and private key, PEM encoded.
struct TlsIdentity {
    std::string certPem;
    std::string keyPem;
};

class RecordingServer {
public:
    // Plaintext HTTP/2 on 127.0.0.1 with a port of the system's choosing.
    RecordingServer();
    // TLS with the given identity.
    explicit RecordingServer(const TlsIdentity& tls);
    // Shuts the server down (cancelling delayed calls) and, unless relaxed(),
    // fails the test on unused replies and unscripted calls.
    ~RecordingServer();

    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    int port() const { return port_; }
    std::string address() const;  // "127.0.0.1:<port>"

    // --- the script: replies are used in the order given, per method ---
    void script(const std::string& method, Reply reply);
    void reply(const std::string& method, const google::protobuf::Message& response,
               std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void fail(const std::string& method, grpc::StatusCode code, const std::string& message,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    // --- what was received ---
    std::vector<RecordedCall> calls() const;
    std::vector<std::string> methods() const;  // the method of each call, in order
    std::size_t callCount() const;
    RecordedCall call(std::size_t i) const;  // fails the test when out of range

    // The i-th call's request parsed as M; fails the test when it is absent or unparsable.
    template <class M>
    M request(std::size_t i) const {
        M parsed;
        RecordedCall received = call(i);
        if (!parsed.ParseFromString(received.request)) {
            ADD_FAILURE() << "request " << i << " (" << received.method
                          << ") does not parse as " << parsed.GetTypeName();
        }
        return parsed;
    }

    // Blocks until at least n calls have arrived; false on time-out.
    bool waitForCalls(std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // --- checks ---
    void expectNoCalls() const;
    // Scripted replies that no call used, as "method" entries.
    std::vector<std::string> unusedReplies() const;
    // Fails the test on any unused reply or unscripted call. The destructor
    // runs it too unless relaxed() was called.
    void expectScriptDone() const;
    void relaxed() { strict_ = false; }

private:
    class Handler;
    class CallReactor;
    friend class CallReactor;

    void start(std::shared_ptr<grpc::ServerCredentials> credentials);
    // Takes the next scripted reply for the method, recording the call.
    std::optional<Reply> receive(RecordedCall call, std::size_t* index);
    void markCancelled(std::size_t index);

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::map<std::string, std::deque<Reply>> script_;
    std::vector<RecordedCall> calls_;
    bool strict_ = true;

    std::unique_ptr<Handler> handler_;
    std::unique_ptr<grpc::Server> server_;
    int port_ = 0;
};

}  // namespace zarn::test
