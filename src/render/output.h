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
class FieldDescriptor;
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

// The answer of a list read page by page, printed as writeMessage prints a
// message whose one repeated field holds the items of every page. Each page's
// items are rendered when the page arrives, so the pages can be let go and
// the answer is held once, as text; nothing is written before write().
class PagedAnswer {
public:
    // items: the repeated message field of the page type that holds the items.
    PagedAnswer(const google::protobuf::FieldDescriptor* items, bool json);

    // Renders the items of one page.
    Err add(const google::protobuf::Message& page);
    void write(std::ostream& os) const;

private:
    const google::protobuf::FieldDescriptor* items_;
    bool json_;
    std::size_t count_ = 0;
    std::string rendered_;  // the items: JSON joined by commas, or YAML list items
};

// outS: JSON plus a line break when json is true, else YAML.
Err writeRecord(std::ostream& os, const Record& record, bool json);
Err writeRecords(std::ostream& os, const std::vector<Record>& records, bool json);

}  // namespace zarn
