/*
 * Holds the parts of a unary call that do not depend on its message types: finding the method's
 * name, telling reads from changes, and the steps around the call itself. beginCall and endCall
 * form a pair on one ClientContext, which is attached to the process context in between so that an
 * interrupt can reach it.
 */
#include "service/rpc.h"

#include "service/cancel.h"
#include "service/transport.h"

#include <google/protobuf/descriptor.h>

namespace zarn {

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

bool changesSomething(std::string_view method) {
    const auto slash = method.find('/');
    const std::string_view name = slash == std::string_view::npos ? method : method.substr(slash + 1);
    // A session key is made for the asking, so asking for one is a change.
    if (name == "GetObjectStorageSessionKey") return true;
    // Unknown verbs count as changes, so a dry run holds them back rather than sending them.
    for (std::string_view read : {"Get", "List", "Verify"})
        if (name.starts_with(read)) return false;
    return true;
}

void beginCall(const Session& session, grpc::ClientContext& context, std::string_view method,
               const google::protobuf::Message* request) {
    // Headers go on each call rather than as call credentials, which gRPC
    // refuses on plaintext connections.
    std::vector<std::string> headers;
    // Both credentials are sent when both are set. The observer is given only the header names,
    // not their values.
    if (!session.sessionToken.empty()) {
        context.AddMetadata("x-session-token", session.sessionToken);
        headers.push_back("x-session-token");
    }
    if (!session.apiKey.empty()) {
        context.AddMetadata("authorization", "Bearer " + session.apiKey);
        headers.push_back("authorization");
    }
    if (session.observer && request) session.observer->callStarts(method, *request, headers);
    ProcessContext::get().attach(&context);
}

Err endCall(grpc::ClientContext& context, const grpc::Status& status, const Session* session,
            std::string_view method, const google::protobuf::Message* response) {
    auto& process = ProcessContext::get();
    // Detaches before any return, so no path leaves the process context holding a finished call.
    process.detach(&context);
    if (session && session->observer) {
        session->observer->callEnds(method, status, status.ok() ? response : nullptr);
    }
    if (status.ok()) return {};
    // A service can answer CANCELLED too; only with the process cancelled does it count as an
    // interrupt.
    if (status.error_code() == grpc::StatusCode::CANCELLED && process.cancelled())
        return Error::rpc(grpc::StatusCode::CANCELLED, "context canceled", ErrorKind::Interrupted);
    // Services also use this code for limits of their own, so the message's opening words pick out
    // gRPC's size limit. The shift turns bytes into MiB: 4194304 >> 20 is 4.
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
