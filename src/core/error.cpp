/*
 * Builds the texts of status errors and of wrapped errors. Wrapping copies the inner error into a
 * shared cause, so a chain of causes outlives the errors it was made from.
 */
#include "core/error.h"

#include <array>

namespace zarn {

Error Error::rpc(int code, std::string message, ErrorKind kind) {
    Error e("rpc error: code = " + rpcCodeName(code) + " desc = " + message, kind);
    // The message is moved only here, after the text above has been built from it; in the reverse
    // order the text could lose it.
    e.status_ = RpcStatus{code, std::move(message)};
    return e;
}

Error Error::wrap(std::string_view prefix) const { return wrap(prefix, kind_); }

Error Error::wrap(std::string_view prefix, ErrorKind kind) const {
    Error outer(std::string(prefix) + ": " + message_, kind);
    // The copy brings its own cause_ and status_ along, while the outer error's status_ stays
    // empty.
    outer.cause_ = std::make_shared<const Error>(*this);
    return outer;
}

std::string rpcCodeName(int code) {
    static const std::array<const char*, 17> names = {
        "OK",               "Canceled",         "Unknown",         "InvalidArgument",
        "DeadlineExceeded", "NotFound",         "AlreadyExists",   "PermissionDenied",
        "ResourceExhausted", "FailedPrecondition", "Aborted",       "OutOfRange",
        "Unimplemented",    "Internal",         "Unavailable",     "DataLoss",
        "Unauthenticated"};
    // The code is the index: 5 gives "NotFound", while 17 or -1 falls through to "Code(17)" or
    // "Code(-1)".
    if (code >= 0 && code < static_cast<int>(names.size())) return names[code];
    return "Code(" + std::to_string(code) + ")";
}

}  // namespace zarn
