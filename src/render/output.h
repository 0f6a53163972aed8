// Printing answers: protocol messages (canonical JSON, or YAML made from it)
// and plain records built by the program.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace google::protobuf {
class Message;
}

namespace zarn {

// One field of a plain record: its YAML key, its JSON name, its value, and
// whether it is left out when it holds the empty text, zero or false.
struct RecordField {
    std::string_view yamlKey;
    std::string_view jsonName;
    std::variant<std::string, std::int64_t, std::uint64_t, bool> value;
    bool omitEmpty = false;
};
using Record = std::vector<RecordField>;

// The canonical JSON of a message: compact, declaration order, defaults left out.
// The error (invalid UTF-8, a Timestamp out of range, ...) is the bare cause;
// writeMessage wraps it.
Result<std::string> messageToJson(const google::protobuf::Message& message);

// out: JSON plus a line break when json is true, else YAML.
Err writeMessage(std::ostream& os, const google::protobuf::Message& message, bool json);

// outS: JSON plus a line break when json is true, else YAML.
Err writeRecord(std::ostream& os, const Record& record, bool json);
Err writeRecords(std::ostream& os, const std::vector<Record>& records, bool json);

}  // namespace zarn
