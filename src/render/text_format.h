// The one-line protocol-buffer text form, used where a request is shown in a
// progress line.
#pragma once

#include <string>

namespace google::protobuf {
class Message;
}

namespace zarn {

// Fields in declaration order as `name: value`, separated by single spaces;
// texts in double quotes, enumerations by name, nested messages as
// `name { ... }`. Fields that are not set are left out; no trailing space.
std::string oneLineText(const google::protobuf::Message& message);

}  // namespace zarn
