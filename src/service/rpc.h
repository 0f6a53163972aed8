// Unary calls on the run's connection: credentials as request metadata, the
// process context's cancellation, reads tried again while the service is
// busy, and failures as status errors. A service's
// client is made on the first call, which opens the connection, so that a
// command checks everything it can before anything is sent.
#pragma once

#include <google/protobuf/descriptor.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "service/call_kinds.h"
#include "service/session.h"

namespace zarn {

// "Service/Method" of the method taking the request type and giving the
// response type (looked up in the request's file), e.g. "VMService/CreateVM".
std::string methodName(const google::protobuf::Descriptor* request, const google::protobuf::Descriptor* response);

// When a call must end at the latest; none: the call waits as long as the service takes.
using Deadline = std::optional<std::chrono::system_clock::time_point>;

// One attempt of a call: sends the request with the context and fills the answer.
using Attempt = std::function<grpc::Status(grpc::ClientContext& context)>;

// Makes the call: once for a change; a read that the service could not serve
// (UNAVAILABLE, RESOURCE_EXHAUSTED) is tried again up to session.retries more
// times, after a growing wait or the wait the service asks for, within the
// deadline. Every attempt and wait is told to the session's observer; an
// interrupt ends a wait at once. A failure carries the attempts made and the
// last answer's request ID.
Err runCall(Session& session, std::string_view method, const google::protobuf::Message& request,
            google::protobuf::Message& response, Deadline deadline, const Attempt& attempt);

// The wait before attempt `next` (2 for the first retry): 0.2 s doubling each
// time, at most 5 s, moved by jitter (a fraction from -0.2 to 0.2).
std::chrono::milliseconds retryBackoff(int next, double jitter);

// The wait before attempt `next`: the service's pushback when it sent one,
// else the backoff; none, with the reason in *whyNot, when the service asked
// for no retry (a pushback of 0 or less), asked for more than an hour, or the
// wait would not end within the time left (none: no deadline).
std::optional<std::chrono::milliseconds> retryWait(std::optional<std::chrono::milliseconds> pushback, int next,
                                                   double jitter, std::optional<std::chrono::milliseconds> timeLeft,
                                                   std::string* whyNot);

// The wait the service asked for in its trailer grpc-retry-pushback-ms, none
// when it sent none.
std::optional<std::chrono::milliseconds> pushbackOf(const grpc::ClientContext& context);
// The trailer's value: a value that is no whole number of milliseconds reads
// as -1, the service asking for no retry (as gRPC reads it).
std::chrono::milliseconds parsePushback(std::string_view text);
// The answer's x-request-id (header, else trailer), or empty.
std::string requestIdOf(const grpc::ClientContext& context);
// The ID as sent, or empty when it is none to quote: empty, longer than 128
// characters, or holding anything but printable ASCII without blanks.
std::string quotableRequestId(std::string_view id);

// A service's stub, made on first use from the session's connection.
template <class Service>
class Client {
public:
    using Stub = typename Service::Stub;

    Result<Stub*> stub(Session& session) {
        if (!stub_) {
            ZARN_TRY(connect(session));
            stub_ = Service::NewStub(session.channel);
        }
        return stub_.get();
    }

private:
    std::unique_ptr<Stub> stub_;
};

// client.method(request) as a value or a status error.
template <class Service, class Request, class Response>
Result<Response> call(Session& session, Client<Service>& client,
                      grpc::Status (Service::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                      const Request& request, Deadline deadline = {}) {
    static const std::string name = methodName(Request::descriptor(), Response::descriptor());
    if (session.checkAnswer && changesSomething(name)) ZARN_TRY(session.checkAnswer(Response::descriptor()));
    if (session.dryRun && changesSomething(name)) {
        session.dryRun(name, request);
        ++session.dryWrites;
        return Response{};
    }
    auto stub = client.stub(session);
    if (!stub) return stub.error();
    Response response;
    Err failed = runCall(session, name, request, response, deadline, [&](grpc::ClientContext& context) {
        return ((*stub)->*method)(&context, request, &response);
    });
    if (failed) return *failed;
    return response;
}

}  // namespace zarn
