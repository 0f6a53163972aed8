#include "service/rpc.h"

#include "service/cancel.h"
#include "service/transport.h"

namespace zarn {

void beginCall(const Session& session, grpc::ClientContext& context) {
    // Headers go on each call rather than as call credentials, which gRPC
    // refuses on plaintext connections.
    if (!session.sessionToken.empty()) context.AddMetadata("x-session-token", session.sessionToken);
    if (!session.apiKey.empty()) context.AddMetadata("authorization", "Bearer " + session.apiKey);
    ProcessContext::get().attach(&context);
}

Err endCall(grpc::ClientContext& context, const grpc::Status& status) {
    auto& process = ProcessContext::get();
    process.detach(&context);
    if (status.ok()) return {};
    if (status.error_code() == grpc::StatusCode::CANCELLED && process.cancelled())
        return Error::rpc(grpc::StatusCode::CANCELLED, "context canceled");
    if (status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED &&
        status.error_message().starts_with("Received message larger than max"))
        return Error::rpc(status.error_code(), "the service's answer is larger than " +
                                                   std::to_string(kMaxAnswerBytes >> 20) + " MiB, the most this program takes");
    // A connection that ended for a cause of its own (no answer in time) says so.
    if (status.error_code() == grpc::StatusCode::UNAVAILABLE)
        if (auto failure = connectionFailure()) return *failure;
    return Error::rpc(status.error_code(), status.error_message());
}

}  // namespace zarn
