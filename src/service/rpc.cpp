#include "service/rpc.h"

#include "service/cancel.h"
#include "service/transport.h"

namespace zarn {

void beginCall(ZarnCtl& app, grpc::ClientContext& context) {
    // Headers go on each call rather than as call credentials, which gRPC
    // refuses on plaintext connections.
    if (!app.sessionToken.empty()) context.AddMetadata("x-session-token", app.sessionToken);
    if (!app.keyConfig.ApiKey.empty()) context.AddMetadata("authorization", "Bearer " + app.keyConfig.ApiKey);
    ProcessContext::get().attach(&context);
}

Err endCall(grpc::ClientContext& context, const grpc::Status& status) {
    auto& process = ProcessContext::get();
    process.detach(&context);
    if (status.ok()) return {};
    if (status.error_code() == grpc::StatusCode::CANCELLED && process.cancelled())
        return Error::rpc(grpc::StatusCode::CANCELLED, "context canceled");
    // A connection that ended for a cause of its own (no answer in time) says so.
    if (status.error_code() == grpc::StatusCode::UNAVAILABLE)
        if (auto failure = connectionFailure()) return *failure;
    return Error::rpc(status.error_code(), status.error_message());
}

}  // namespace zarn
