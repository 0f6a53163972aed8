/*
 * Runs a gRPC server inside the test process that takes calls to whatever method, records each
 * request as raw bytes and answers from queues of scripted replies, one queue per method. Handler
 * makes a CallReactor for each call; the reactor passes its record to receive(), which stores it
 * and takes the next reply under one lock, and then answers at once or when an alarm fires. gRPC's
 * threads and the test share script_ and calls_ under mutex_. A reply must be scripted before the
 * call it answers arrives.
 */
#include "support/recording_server.h"

#include "support/secret_fields.h"

#include <grpcpp/alarm.h>
#include <grpcpp/generic/async_generic_service.h>

#include <sstream>
#include <stdexcept>

namespace zarn::test {

namespace {

std::string flatten(const grpc::ByteBuffer& buffer) {
    std::vector<grpc::Slice> slices;
    std::string bytes;
    // When the dump fails the text is empty, and the call is still recorded.
    if (!buffer.Dump(&slices).ok()) return bytes;
    for (const grpc::Slice& slice : slices) {
        bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    }
    return bytes;
}

// The size goes along because a string_ref need not end in a zero byte.
std::string toString(grpc::string_ref ref) { return std::string(ref.data(), ref.size()); }

}  // namespace

// Gives the form in which gRPC reports a method, so it can serve as a script key: "Jobs" and "Get"
// become "/org.zarn.compute.v1.Jobs/Get".
std::string rpcName(const std::string& service, const std::string& method) {
    return "/org.zarn.compute.v1." + service + "/" + method;
}

std::optional<std::string> RecordedCall::header(const std::string& key) const {
    // gRPC delivers metadata keys in lower case, so ask for them that way.
    auto found = metadata.find(key);
    if (found == metadata.end()) return std::nullopt;
    return found->second;
}

// One call: read the single request, record it, answer from the script. A
// delayed answer waits on an alarm that the client's cancellation cuts short.
class RecordingServer::CallReactor : public grpc::ServerGenericBidiReactor {
public:
    CallReactor(RecordingServer& server, grpc::GenericCallbackServerContext* context)
        : server_(server), context_(context) {
        // Starts the chain of callbacks: OnReadDone follows, each path from there ends in one
        // Finish or StartWriteAndFinish, and OnDone then frees the reactor.
        StartRead(&request_);
    }

    void OnReadDone(bool ok) override {
        if (!ok) {
            // The client went away (or half-closed) before sending a request.
            Finish(grpc::Status(grpc::StatusCode::CANCELLED, "no request received"));
            return;
        }
        std::optional<Reply> reply = server_.receive(record(), &index_);
        if (!reply) {
            Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                                "unscripted call " + context_->method()));
            return;
        }
        reply_ = std::move(*reply);
        if (reply_.delay.count() <= 0) {
            answer(true);
            return;
        }
        // The client may cancel before the alarm is set. Under the lock one side sees the other:
        // either cancelled_ is set and the call ends here, or OnCancel finds alarmSet_ true and an
        // alarm it can cancel.
        std::unique_lock lock(mutex_);
        if (cancelled_) {
            // Unlock first: finishing the call can lead to OnDone, which deletes this object and
            // the mutex with it.
            lock.unlock();
            answer(false);
            return;
        }
        alarmSet_ = true;
        alarm_.Set(std::chrono::system_clock::now() + reply_.delay,
                   [this](bool fired) { answer(fired); });
    }

    void OnCancel() override {
        bool alarmSet;
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            alarmSet = alarmSet_;
        }
        // Cancelling runs the alarm's callback with false, so the call ends through answer(false).
        // An alarm that has fired already is not affected.
        if (alarmSet) alarm_.Cancel();
    }

    void OnDone() override { delete this; }

private:
    RecordedCall record() const {
        RecordedCall call;
        call.method = context_->method();
        call.request = flatten(request_);
        for (const auto& [key, value] : context_->client_metadata()) {
            call.metadata.emplace(toString(key), toString(value));
        }
        return call;
    }

    // False means the client cancelled during the delay: the record is marked before the call
    // finishes.
    void answer(bool onTime) {
        if (!onTime) {
            server_.markCancelled(index_);
            Finish(grpc::Status(grpc::StatusCode::CANCELLED, "cancelled by the client"));
            return;
        }
        if (reply_.code != grpc::StatusCode::OK) {
            Finish(grpc::Status(reply_.code, reply_.message));
            return;
        }
        grpc::Slice slice(reply_.body);
        // A member and not a local, because the write goes on after this method returns and needs
        // the buffer until it is done.
        response_ = grpc::ByteBuffer(&slice, 1);
        StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
    }

    RecordingServer& server_;
    grpc::GenericCallbackServerContext* context_;
    grpc::ByteBuffer request_;
    grpc::ByteBuffer response_;
    Reply reply_;
    // The position of this call in calls_, set by receive() and used by markCancelled().
    std::size_t index_ = 0;

    std::mutex mutex_;
    bool cancelled_ = false;
    bool alarmSet_ = false;
    grpc::Alarm alarm_;
};

class RecordingServer::Handler : public grpc::CallbackGenericService {
public:
    explicit Handler(RecordingServer& server) : server_(server) {}

    grpc::ServerGenericBidiReactor* CreateReactor(
        grpc::GenericCallbackServerContext* context) override {
        return new CallReactor(server_, context);
    }

private:
    RecordingServer& server_;
};

RecordingServer::RecordingServer() { start(grpc::InsecureServerCredentials()); }

RecordingServer::RecordingServer(const TlsIdentity& tls) {
    grpc::SslServerCredentialsOptions options;
    // The pair takes the private key first, then the certificate.
    options.pem_key_cert_pairs.push_back({tls.keyPem, tls.certPem});
    start(grpc::SslServerCredentials(options));
}

RecordingServer::~RecordingServer() {
    // Calls still waiting on a delay are cancelled at once.
    server_->Shutdown(std::chrono::system_clock::now());
    // Reactors refer to this object, so the calls must end before its members go and before the
    // script is checked.
    server_->Wait();
    if (strict_) expectScriptDone();
}

void RecordingServer::start(std::shared_ptr<grpc::ServerCredentials> credentials) {
    // The builder keeps a plain pointer to the handler, so handler_ must exist before the server
    // starts and outlive it.
    handler_ = std::make_unique<Handler>(*this);
    grpc::ServerBuilder builder;
    // Port 0 lets the kernel choose; BuildAndStart stores the choice in port_, where 0 means that
    // the bind failed.
    builder.AddListeningPort("127.0.0.1:0", std::move(credentials), &port_);
    builder.RegisterCallbackGenericService(handler_.get());
    server_ = builder.BuildAndStart();
    if (!server_ || port_ == 0) {
        throw std::runtime_error("recording server: could not listen on 127.0.0.1");
    }
}

std::string RecordingServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

// Replies to one method are used in the order they were added; the order between methods is not
// checked. With two replies scripted, a third call to that method counts as unscripted.
void RecordingServer::script(const std::string& method, Reply reply) {
    std::lock_guard lock(mutex_);
    script_[method].push_back(std::move(reply));
}

void RecordingServer::reply(const std::string& method, const google::protobuf::Message& response,
                            std::chrono::milliseconds delay) {
    Reply reply;
    if (!response.SerializeToString(&reply.body)) {
        ADD_FAILURE() << "could not serialize the scripted " << response.GetTypeName();
    }
    reply.delay = delay;
    // The values of the program's secret fields in an answer are secrets of
    // the test: the scan of every run looks for them.
    registerSecretFields(response);
    script(method, std::move(reply));
}

void RecordingServer::fail(const std::string& method, grpc::StatusCode code,
                           const std::string& message, std::chrono::milliseconds delay) {
    // The empty braces are the body, which answer() does not send with an error code.
    script(method, Reply{code, message, {}, delay});
}

// Records the call even when no reply is left; the empty result makes the reactor answer
// UNIMPLEMENTED, and scripted stays false for expectScriptDone().
std::optional<Reply> RecordingServer::receive(RecordedCall call, std::size_t* index) {
    std::optional<Reply> reply;
    {
        std::lock_guard lock(mutex_);
        auto queue = script_.find(call.method);
        if (queue != script_.end() && !queue->second.empty()) {
            reply = std::move(queue->second.front());
            queue->second.pop_front();
        }
        call.scripted = reply.has_value();
        *index = calls_.size();
        calls_.push_back(std::move(call));
    }
    // Notified after the unlock, so a woken waiter can take the mutex at once.
    arrived_.notify_all();
    return reply;
}

void RecordingServer::markCancelled(std::size_t index) {
    std::lock_guard lock(mutex_);
    calls_.at(index).cancelled = true;
}

std::vector<RecordedCall> RecordingServer::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> RecordingServer::methods() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const RecordedCall& call : calls_) names.push_back(call.method);
    return names;
}

std::size_t RecordingServer::callCount() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

RecordedCall RecordingServer::call(std::size_t i) const {
    std::lock_guard lock(mutex_);
    if (i >= calls_.size()) {
        // Reports the failure and returns an empty record, so the test goes on without reading
        // past the end.
        ADD_FAILURE() << "call " << i << " was not received (" << calls_.size() << " calls)";
        return {};
    }
    return calls_[i];
}

// Counts calls as recorded, not as answered, so a call still waiting on its delay is included, as
// are calls that came before the wait.
bool RecordingServer::waitForCalls(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
}

void RecordingServer::expectNoCalls() const {
    for (const std::string& method : methods()) {
        ADD_FAILURE() << "unexpected call " << method;
    }
}

std::vector<std::string> RecordingServer::unusedReplies() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> unused;
    for (const auto& [method, queue] : script_) {
        // One entry per reply left over: two unused replies to a method list its name twice.
        unused.insert(unused.end(), queue.size(), method);
    }
    return unused;
}

// Checks both ways: replies without a call and calls without a reply. Both helpers lock mutex_, so
// it must not be held here.
void RecordingServer::expectScriptDone() const {
    for (const std::string& method : unusedReplies()) {
        ADD_FAILURE() << "scripted reply for " << method << " was never used";
    }
    for (const RecordedCall& call : calls()) {
        if (!call.scripted) ADD_FAILURE() << "unscripted call " << call.method;
    }
}

}  // namespace zarn::test
