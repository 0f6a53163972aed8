// Short constructors for the statuses the services answer with. Messages are
// short and lower-case, as the client prints them alone.
#pragma once

#include <grpcpp/support/status.h>

#include <string>

namespace zarn::emu {

inline grpc::Status invalidArgument(std::string message) {
    return {grpc::StatusCode::INVALID_ARGUMENT, std::move(message)};
}
inline grpc::Status notFound(std::string message) { return {grpc::StatusCode::NOT_FOUND, std::move(message)}; }
inline grpc::Status alreadyExists(std::string message) {
    return {grpc::StatusCode::ALREADY_EXISTS, std::move(message)};
}
inline grpc::Status failedPrecondition(std::string message) {
    return {grpc::StatusCode::FAILED_PRECONDITION, std::move(message)};
}
inline grpc::Status permissionDenied(std::string message) {
    return {grpc::StatusCode::PERMISSION_DENIED, std::move(message)};
}
inline grpc::Status unauthenticated(std::string message) {
    return {grpc::StatusCode::UNAUTHENTICATED, std::move(message)};
}
inline grpc::Status resourceExhausted(std::string message) {
    return {grpc::StatusCode::RESOURCE_EXHAUSTED, std::move(message)};
}
inline grpc::Status internalError(std::string message) {
    return {grpc::StatusCode::INTERNAL, std::move(message)};
}

// "name is required" when the text is empty.
inline grpc::Status requireText(const std::string& value, const std::string& field) {
    if (value.empty()) return invalidArgument(field + " is required");
    return grpc::Status::OK;
}

}  // namespace zarn::emu

// Return early with a failed status.
#define EMU_TRY(expr)                               \
    do {                                            \
        ::grpc::Status emu_status_ = (expr);        \
        if (!emu_status_.ok()) return emu_status_;  \
    } while (0)
