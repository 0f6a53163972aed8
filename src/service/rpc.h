// Unary calls on the run's connection: credentials as request metadata, the
// process context's cancellation, and failures as status errors. A service's
// client is made on the first call, which opens the connection, so that a
// command checks everything it can before anything is sent.
#pragma once

#include <google/protobuf/descriptor.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "service/session.h"

namespace zarn {

// "Service/Method" of the method taking the request type and giving the
// response type (looked up in the request's file), e.g. "VMService/CreateVM".
std::string methodName(const google::protobuf::Descriptor* request, const google::protobuf::Descriptor* response);

// Whether a method changes something at the service (everything but reads).
bool changesSomething(std::string_view method);

// Adds the credential headers of the session, registers the call for
// cancellation and tells the session's observer.
void beginCall(const Session& session, grpc::ClientContext& context, std::string_view method = {},
               const google::protobuf::Message* request = nullptr);
// Unregisters the call; turns a failed status into an error (a call ended by
// the process context reads "context canceled"); tells the observer.
Err endCall(grpc::ClientContext& context, const grpc::Status& status, const Session* session = nullptr,
            std::string_view method = {}, const google::protobuf::Message* response = nullptr);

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

// When a call must end at the latest; none: the call waits as long as the service takes.
using Deadline = std::optional<std::chrono::system_clock::time_point>;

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
    grpc::ClientContext context;
    if (deadline) context.set_deadline(*deadline);
    beginCall(session, context, name, &request);
    Response response;
    grpc::Status status = ((*stub)->*method)(&context, request, &response);
    if (Err err = endCall(context, status, &session, name, &response)) return *err;
    return response;
}

}  // namespace zarn
