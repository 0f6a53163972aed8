// Errors as values: a message, an optional wrapped cause, what the error is
// about and, for failed remote calls, the gRPC status. Nothing in the program
// throws across a module boundary.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zarn {

// The code and message of a failed remote call.
struct RpcStatus {
    int code = 0;         // grpc::StatusCode value
    std::string message;  // the status message as the service sent it
};

// What an error is about, for errors printed as data and for the exit status.
// Set where the error is made; an error that wraps another is about what its
// cause is about unless the wrapping says otherwise. Help is no failure: the
// user asked for a usage text, which the error carries (see thenPrint).
enum class ErrorKind { Local, Usage, Config, Connection, Service, Interrupted, Help };

class Error {
public:
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Local)
        : message_(std::move(message)), kind_(kind) {}

    // A failed remote call. Printed alone at the entry point it shows only the
    // status message; wrapped it reads "rpc error: code = <Name> desc = <message>".
    static Error rpc(int code, std::string message, ErrorKind kind = ErrorKind::Service);

    // "prefix: <this error's text>", keeping this error as the cause (and its kind).
    Error wrap(std::string_view prefix) const;
    // The same, about what the wrapping names (a configuration file that
    // could not be read is a configuration error, whatever the cause).
    Error wrap(std::string_view prefix, ErrorKind kind) const;

    ErrorKind kind() const { return kind_; }

    // How text output shows the error when it is more than its line (a
    // suggestion, the usage text): parts in order, in place of the line.
    // Output as data shows the line alone. A wrapping keeps none.
    struct TextPart {
        bool said;         // a line the program says: silenced below verbosity 0
        std::string text;  // a said line as it is; else text printed verbatim
    };
    Error& thenSay(std::string line) {
        shown_.push_back({true, std::move(line)});
        return *this;
    }
    Error& thenPrint(std::string text) {
        shown_.push_back({false, std::move(text)});
        return *this;
    }
    const std::vector<TextPart>& shown() const { return shown_; }

    // The full text: what a wrapping error puts after its colon.
    const std::string& text() const { return message_; }

    // The error this one wraps, if any.
    const Error* cause() const { return cause_.get(); }

    // Set only when this error is itself a status error (not when it wraps one).
    const std::optional<RpcStatus>& status() const { return status_; }

    // Of the error a remote call ended with: how many attempts it made (the
    // first included; 0 when no call was made) and the request ID of the last
    // answer, when the service sent one.
    Error& setCall(int attempts, std::string requestId) {
        attempts_ = attempts;
        requestId_ = std::move(requestId);
        return *this;
    }
    int attempts() const { return attempts_; }
    const std::string& requestId() const { return requestId_; }

private:
    std::string message_;
    ErrorKind kind_ = ErrorKind::Local;
    std::shared_ptr<const Error> cause_;
    std::optional<RpcStatus> status_;
    int attempts_ = 0;
    std::string requestId_;
    std::vector<TextPart> shown_;
};

// The name a status code is printed with, e.g. "NotFound", "DeadlineExceeded".
std::string rpcCodeName(int code);

// Either no error, or an error.
using Err = std::optional<Error>;

inline Error makeError(std::string message) { return Error(std::move(message)); }

// A value or an error.
template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(v_); }
    Err err() const { return ok() ? Err{} : Err{error()}; }

private:
    std::variant<T, Error> v_;
};

}  // namespace zarn

namespace zarn {
// The error of an Err or of a Result, for ZARN_TRY.
inline const Err& errorOf(const Err& err) { return err; }
template <class T>
Err errorOf(const Result<T>& result) {
    return result.err();
}
}  // namespace zarn

// Return early with the error of an Err or Result expression.
#define ZARN_TRY(expr)                                   \
    do {                                                 \
        if (auto zarn_err_ = ::zarn::errorOf(expr)) {    \
            return *zarn_err_;                           \
        }                                                \
    } while (0)
