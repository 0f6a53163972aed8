// Printing answers: protocol messages (canonical JSON, or YAML made from it)
// and plain records built by the program.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "render/table.h"

namespace google::protobuf {
class Descriptor;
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

// How answers are printed: YAML (the default), JSON, or a table with its columns.
enum class OutputFormat { Yaml, Json, Table };
struct OutputSettings {
    OutputFormat format = OutputFormat::Yaml;
    TableSettings table;
    // Where a JSON listing goes item by item as its pages come, for a reader
    // that holds the line until it ends (the -jq filter); null: all at once.
    std::ostream* jsonStream = nullptr;
};

// The canonical JSON of a message: compact, declaration order, defaults left out.
// The error (invalid UTF-8, a Timestamp out of range, ...) is the bare cause;
// writeMessage wraps it. keepEmpty names a top-level field written even when
// empty (a listing's items: `[]`, so that a script finds the key).
Result<std::string> messageToJson(const google::protobuf::Message& message,
                                  const google::protobuf::FieldDescriptor* keepEmpty = nullptr);

// out: JSON plus a line break when json is true, else YAML.
Err writeMessage(std::ostream& os, const google::protobuf::Message& message, bool json,
                 const google::protobuf::FieldDescriptor* keepEmpty = nullptr);

// The field that holds the items of a listing answer: its one repeated field
// of messages beside scalars only; null for any other message.
const google::protobuf::FieldDescriptor* listItemsField(const google::protobuf::Descriptor* answer);

// Text kept in blocks of a bounded size: a listing's text grows to megabytes,
// and one string would hold its old and its new copy each time it grows.
class BlockText {
public:
    // The block to append the next piece to: the last one, or a new one once
    // the last is full (a piece may take a block past its size).
    std::string& tail();
    void clear() { blocks_.clear(); }
    void write(std::ostream& os) const;

private:
    std::vector<std::string> blocks_;
};

// The answer of a list read page by page, printed as writeMessage prints a
// message whose one repeated field holds the items of every page. Each page's
// items are rendered when the page arrives, so the pages can be let go and
// the answer is held once, as text; nothing is written before write().
class PagedAnswer {
public:
    // items: the repeated message field of the page type that holds the items.
    PagedAnswer(const google::protobuf::FieldDescriptor* items, bool json);
    // In table form the items' cells are kept instead; the columns are checked
    // against the item type at once.
    PagedAnswer(const google::protobuf::FieldDescriptor* items, const OutputSettings& output);

    // Set when the columns asked for are not the item type's (a usage error).
    const Err& columnError() const { return columnError_; }

    // Renders the items of one page.
    Err add(const google::protobuf::Message& page);
    // The answer of every page of a listing paged by number also carries the
    // number of items (totalCount), always written.
    void countItems() { counted_ = true; }
    std::size_t count() const { return count_; }
    void write(std::ostream& os) const;

private:
    const google::protobuf::FieldDescriptor* items_;
    bool json_;
    bool counted_ = false;
    std::ostream* stream_ = nullptr;  // JSON items written as they come
    bool opened_ = false;             // the start written to stream_
    std::size_t count_ = 0;
    BlockText rendered_;  // the items: JSON joined by commas, or YAML list items
    std::unique_ptr<Table> table_;
    Err columnError_;
};

// The message in the chosen format; in table form an unknown column is an
// error before anything is written. listing: the message is the answer of a
// listing command, whose items field is written even when empty.
Err writeMessage(std::ostream& os, const google::protobuf::Message& message, const OutputSettings& output,
                 bool listing = false);
// Records in table form: kind names the columns every record of the kind has
// (their JSON names), all shown by default.
Err writeRecordsTable(std::ostream& os, const std::vector<Record>& records, const std::vector<std::string>& kind,
                      const TableSettings& table);
// The columns of a record kind, for the listing of defaults and completion.
std::vector<std::string> recordColumns(const Record& record);

// outS: JSON plus a line break when json is true, else YAML.
Err writeRecord(std::ostream& os, const Record& record, bool json);
Err writeRecords(std::ostream& os, const std::vector<Record>& records, bool json);

}  // namespace zarn
