// The service side of a run: where to connect and how, the credentials every
// call carries, and the one channel once connected. The front fills it from
// the key entry, the environment and the options; nothing in the service
// layer reads the command line.
#pragma once

#include <chrono>
#include <functional>
#include <vector>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace grpc {
class Channel;
class Status;
}  // namespace grpc

namespace google::protobuf {
class Descriptor;
class Message;
}  // namespace google::protobuf

namespace zarn {

// The largest answer the program takes: far above any real one, and a bound
// on what a faulty or hostile service can make it hold.
inline constexpr int kMaxAnswerBytes = 64 << 20;

// Where progress lines go: the verbosity level a line needs, and the line.
using LineSink = std::function<void(int level, std::string_view line)>;

// Sees every call of the run at the one place calls pass (the trace).
class CallObserver {
public:
    virtual ~CallObserver() = default;
    // method: "Service/Method"; metadata: the names of the headers sent;
    // attempt: 1 for the first, then counting the reads tried again, of at
    // most attempts.
    virtual void callStarts(std::string_view method, const google::protobuf::Message& request,
                            const std::vector<std::string>& metadata, int attempt, int attempts) = 0;
    // response: null when the call failed; requestId: the answer's
    // x-request-id, or empty. The observer times the call itself.
    virtual void callEnds(std::string_view method, const grpc::Status& status,
                          const google::protobuf::Message* response, std::string_view requestId) = 0;
    // A line about a call between its attempts: the wait before the next one,
    // or why none follows.
    virtual void callNote(std::string_view line) = 0;
    // A line about the connection as it is made, before the first call: where
    // the trusted roots come from, the connection and its proxy, the server's
    // certificate, the handshake. It holds no secret.
    virtual void connectionNote(std::string_view line) = 0;
};

// Takes the calls that would change something in a dry run, in place of sending them.
using DryRunSink = std::function<void(std::string_view method, const google::protobuf::Message& request)>;

struct Session {
    std::string address;  // host:port; empty: the build's default address
    bool disableTls = false;
    std::string apiKey;
    std::string sessionToken;
    // How many more times a read is tried when the service could not serve it.
    int retries = 3;
    // Fetches the API key kept outside the file (a key command, the keyring)
    // when the first call connects; it runs once, and its failure refuses the
    // run as `refusal` does.
    std::function<Result<std::string>()> fetchKey;

    // Why this run may not connect (no key at hand, a context that cannot be
    // resolved). The first call fails with it, after every check of the
    // command line has passed.
    Err refusal;

    // The one connection, made by the first call that needs it. It stays open
    // until the process ends: closing it wakes and joins gRPC's threads, work
    // the kernel does for nothing at exit.
    std::shared_ptr<grpc::Channel> channel;

    LineSink log;
    CallObserver* observer = nullptr;
    // Set for a dry run: the calls that change something go to the sink, not
    // to the service, and answer with an empty response.
    DryRunSink dryRun;
    int dryWrites = 0;
    // Checks, before a call that changes something is sent, that its answer
    // can be printed as asked (the table's columns); an error stops the call.
    std::function<Err(const google::protobuf::Descriptor* answer)> checkAnswer;
    void note(int level, std::string_view line) const {
        if (log) log(level, line);
    }

    // The address the run connects to.
    std::string target() const;
};

// Opens the connection unless it is open: the refusal first, then a blocking
// connect bounded at ten seconds that an interrupt ends at once.
Err connect(Session& session);

}  // namespace zarn
