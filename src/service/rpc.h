// Unary calls on the one connection: credentials as request metadata, the
// process context's cancellation, and failures as status errors.
#pragma once

#include <grpcpp/grpcpp.h>

#include "core/error.h"
#include "shell/app.h"

namespace zarn {

// Adds the credential headers of the run and registers the call for cancellation.
void beginCall(ZarnCtl& app, grpc::ClientContext& context);
// Unregisters the call; turns a failed status into an error (a call ended by
// the process context reads "context canceled").
Err endCall(grpc::ClientContext& context, const grpc::Status& status);

// stub.method(request) as a value or a status error.
template <class Stub, class Request, class Response>
Result<Response> call(ZarnCtl& app, Stub& stub,
                      grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                      const Request& request) {
    grpc::ClientContext context;
    beginCall(app, context);
    Response response;
    grpc::Status status = (stub.*method)(&context, request, &response);
    if (Err err = endCall(context, status)) return *err;
    return response;
}

}  // namespace zarn
