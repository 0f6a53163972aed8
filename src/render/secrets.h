// The one list of secret fields: the trace and the dry run show their values
// as "<redacted>", and the tests' secret scan takes the values of the same
// fields, so a field added here is kept out of every output at once.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace google::protobuf {
class Message;
}

namespace zarn {

inline constexpr std::string_view kRedacted = "<redacted>";

// Full names of the message fields that hold secrets.
std::span<const std::string_view> secretFields();
// The request headers whose values are secrets.
std::span<const std::string_view> secretHeaders();

// The canonical JSON of the message with every secret field that holds a
// value shown as "<redacted>".
Result<std::string> redactedJson(const google::protobuf::Message& message);

}  // namespace zarn
