#include "service/rpc.h"

#include "service/cancel.h"
#include "service/transport.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <charconv>
#include <random>

namespace zarn {
namespace {

using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFirstWait{200};
constexpr milliseconds kLongestWait{5000};
constexpr double kJitter = 0.2;
// Past any time a person or a job would wait for one call: no retry, and no
// wait long enough to overflow a clock.
constexpr milliseconds kLongestPushback{3600 * 1000};
// A request ID longer than this is no ID to quote but noise.
constexpr std::size_t kLongestRequestId = 128;

// Adds the credential headers of the session, registers the call for
// cancellation and tells the session's observer.
void beginCall(const Session& session, grpc::ClientContext& context, std::string_view method,
               const google::protobuf::Message& request, int attempt, int attempts) {
    // Headers go on each call rather than as call credentials, which gRPC
    // refuses on plaintext connections.
    std::vector<std::string> headers;
    if (!session.sessionToken.empty()) {
        context.AddMetadata("x-session-token", session.sessionToken);
        headers.push_back("x-session-token");
    }
    if (!session.apiKey.empty()) {
        context.AddMetadata("authorization", "Bearer " + session.apiKey);
        headers.push_back("authorization");
    }
    if (session.observer) session.observer->callStarts(method, request, headers, attempt, attempts);
    ProcessContext::get().attach(&context);
}

// gRPC's words for a message beyond a receiver's limit: "Received message
// larger than max (SIZE vs. LIMIT)". The limit tells whose it was: this
// program's (the answer) or the service's (the request).
std::optional<std::pair<unsigned long long, unsigned long long>> messageBeyondLimit(const grpc::Status& status) {
    constexpr std::string_view kWords = "Received message larger than max (";
    const std::string& text = status.error_message();
    if (status.error_code() != grpc::StatusCode::RESOURCE_EXHAUSTED || !text.starts_with(kWords)) return std::nullopt;
    unsigned long long size = 0, limit = 0;
    const char* at = text.data() + kWords.size();
    const char* end = text.data() + text.size();
    auto parsed = std::from_chars(at, end, size);
    if (parsed.ec != std::errc() || std::string_view(parsed.ptr, end).substr(0, 5) != " vs. ") return std::pair{size, limit};
    std::from_chars(parsed.ptr + 5, end, limit);
    return std::pair{size, limit};
}

bool answerTooLarge(const grpc::Status& status) {
    auto beyond = messageBeyondLimit(status);
    return beyond && (beyond->second == 0 || beyond->second == static_cast<unsigned long long>(kMaxAnswerBytes));
}

bool requestTooLarge(const grpc::Status& status) { return messageBeyondLimit(status) && !answerTooLarge(status); }

// The words of gRPC's transport for a connection that ended under a call:
// closed or reset by the other side.
bool connectionEnded(const grpc::Status& status) {
    if (status.error_code() != grpc::StatusCode::UNAVAILABLE) return false;
    constexpr std::string_view kEnded[] = {"Broken pipe", "Connection reset by peer", "Socket closed",
                                          "Transport closed", "Endpoint read failed", "FD shutdown",
                                          "Connection closed", "EOF"};
    const std::string& text = status.error_message();
    return std::any_of(std::begin(kEnded), std::end(kEnded),
                       [&](std::string_view words) { return text.find(words) != std::string::npos; });
}

// gRPC's words for an answer that it could not decode into the response.
bool answerUndecodable(const grpc::Status& status) {
    return (status.error_code() == grpc::StatusCode::UNIMPLEMENTED &&
            status.error_message() == "No message returned for unary request") ||
           (status.error_code() == grpc::StatusCode::INTERNAL &&
            status.error_message().starts_with("Failed to parse server response"));
}

// Unregisters the call; turns a failed status into an error (a call ended by
// the process context reads "context canceled").
Err endCall(grpc::ClientContext& context, const grpc::Status& status) {
    auto& process = ProcessContext::get();
    process.detach(&context);
    if (status.ok()) return {};
    if (status.error_code() == grpc::StatusCode::CANCELLED && process.cancelled())
        return Error::rpc(grpc::StatusCode::CANCELLED, "context canceled", ErrorKind::Interrupted);
    if (answerTooLarge(status))
        return Error::rpc(status.error_code(), "the service's answer is larger than " +
                                                   std::to_string(kMaxAnswerBytes >> 20) + " MiB, the most this program takes");
    if (requestTooLarge(status)) {
        auto [size, limit] = *messageBeyondLimit(status);
        return Error::rpc(status.error_code(), "the request is larger than the service takes (" + std::to_string(size) +
                                                   " bytes, at most " + std::to_string(limit) + ")");
    }
    if (answerUndecodable(status))
        return Error::rpc(grpc::StatusCode::INTERNAL, "the service's answer could not be decoded");
    // A connection that ended for a cause of its own (no answer in time) says so.
    if (status.error_code() == grpc::StatusCode::UNAVAILABLE)
        if (auto failure = connectionFailure()) return *failure;
    if (connectionEnded(status)) return closedByService();
    return Error::rpc(status.error_code(), status.error_message());
}

// A service that could not serve the call now may serve it later; a message
// too large for the receiver (this program or the service) stays too large.
bool worthAnotherAttempt(const grpc::Status& status) {
    if (status.error_code() == grpc::StatusCode::UNAVAILABLE) return true;
    return status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED && !messageBeyondLimit(status);
}

double drawJitter() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(-kJitter, kJitter)(generator);
}

std::string millisText(milliseconds duration) { return std::to_string(duration.count()) + "ms"; }

void note(const Session& session, const std::string& line) {
    if (session.observer) session.observer->callNote(line);
}

// The wait before attempt `next`, or none when the call is not tried again
// (the trace says why when the service or the deadline decided it).
std::optional<milliseconds> pauseBefore(const Session& session, std::string_view method, int next, int attempts,
                                        const grpc::Status& status, const grpc::ClientContext& context,
                                        Deadline deadline) {
    const auto pushback = pushbackOf(context);
    std::optional<milliseconds> timeLeft;
    if (deadline) timeLeft = std::chrono::ceil<milliseconds>(std::max(*deadline - Clock::now(), Clock::duration{}));
    std::string whyNot;
    const auto pause = retryWait(pushback, next, drawJitter(), timeLeft, &whyNot);
    if (!pause) {
        note(session, "no retry of " + std::string(method) + ": " + whyNot);
        return std::nullopt;
    }
    note(session, "retry " + std::string(method) + " in " + millisText(*pause) + " (" +
                      rpcCodeName(status.error_code()) + (pushback ? ", the service's pushback" : "") +
                      "; attempt " + std::to_string(next) + " of " + std::to_string(attempts) + ")");
    return pause;
}

}  // namespace

std::string methodName(const google::protobuf::Descriptor* request, const google::protobuf::Descriptor* response) {
    const auto* file = request->file();
    for (int s = 0; s < file->service_count(); ++s) {
        const auto* service = file->service(s);
        for (int m = 0; m < service->method_count(); ++m) {
            const auto* method = service->method(m);
            // Descriptors are compared by address, and the first method in file order with this
            // pair of types gives the name.
            if (method->input_type() == request && method->output_type() == response)
                return service->name() + "/" + method->name();
        }
    }
    // Without a match the name has no slash; changesSomething then judges the bare request name.
    return request->name();
}

milliseconds retryBackoff(int next, double jitter) {
    milliseconds wait = kFirstWait;
    for (int n = 2; n < next && wait < kLongestWait; ++n) wait *= 2;
    wait = std::min(wait, kLongestWait);
    jitter = std::clamp(jitter, -kJitter, kJitter);
    return milliseconds(static_cast<long long>(static_cast<double>(wait.count()) * (1.0 + jitter) + 0.5));
}

milliseconds parsePushback(std::string_view text) {
    long long ms = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return milliseconds(-1);
    return milliseconds(ms);
}

std::optional<milliseconds> retryWait(std::optional<milliseconds> pushback, int next, double jitter,
                                      std::optional<milliseconds> timeLeft, std::string* whyNot) {
    if (pushback && pushback->count() <= 0) {
        *whyNot = "the service asked for none (pushback " + millisText(*pushback) + ")";
        return std::nullopt;
    }
    if (pushback && *pushback > kLongestPushback) {
        *whyNot = "the service's pushback of " + millisText(*pushback) + " is longer than an hour";
        return std::nullopt;
    }
    const milliseconds pause = pushback ? *pushback : retryBackoff(next, jitter);
    if (timeLeft && pause >= *timeLeft) {
        *whyNot = (pushback ? "the service's pushback of " : "a wait of ") + millisText(pause) +
                  " ends after the deadline";
        return std::nullopt;
    }
    return pause;
}

std::optional<milliseconds> pushbackOf(const grpc::ClientContext& context) {
    const auto& trailers = context.GetServerTrailingMetadata();
    const auto found = trailers.find("grpc-retry-pushback-ms");
    if (found == trailers.end()) return std::nullopt;
    return parsePushback(std::string_view(found->second.data(), found->second.size()));
}

std::string quotableRequestId(std::string_view id) {
    const bool printable = std::ranges::all_of(id, [](char c) { return c > ' ' && c < 0x7f; });
    if (id.empty() || id.size() > kLongestRequestId || !printable) return {};
    return std::string(id);
}

std::string requestIdOf(const grpc::ClientContext& context) {
    for (const auto* metadata : {&context.GetServerInitialMetadata(), &context.GetServerTrailingMetadata()}) {
        const auto found = metadata->find("x-request-id");
        if (found != metadata->end()) return quotableRequestId(std::string_view(found->second.data(), found->second.size()));
    }
    return {};
}

Err runCall(Session& session, std::string_view method, const google::protobuf::Message& request,
            google::protobuf::Message& response, Deadline deadline, const Attempt& attempt) {
    const int attempts = isRead(method) ? 1 + std::max(0, session.retries) : 1;
    for (int made = 1;; ++made) {
        grpc::ClientContext context;
        if (deadline) context.set_deadline(*deadline);
        beginCall(session, context, method, request, made, attempts);
        const grpc::Status status = attempt(context);
        std::string requestId = requestIdOf(context);
        if (session.observer) session.observer->callEnds(method, status, status.ok() ? &response : nullptr, requestId);
        Err failed = endCall(context, status);
        if (!failed) return {};
        failed->setCall(made, requestId);
        if (made == attempts || !worthAnotherAttempt(status) || ProcessContext::get().cancelled()) return failed;
        const auto pause = pauseBefore(session, method, made + 1, attempts, status, context, deadline);
        if (!pause) return failed;
        if (ProcessContext::get().sleepFor(*pause))
            return Error::rpc(grpc::StatusCode::CANCELLED, "context canceled", ErrorKind::Interrupted)
                .setCall(made, std::move(requestId));
        response.Clear();
    }
}

}  // namespace zarn
