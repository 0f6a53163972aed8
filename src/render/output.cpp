// Printing answers as JSON or YAML. Every text is built whole before anything
// is written, so a failure leaves the stream untouched.
#include "render/output.h"

#include <google/protobuf/message.h>

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <sstream>

#include "render/json_text.h"
#include "render/yaml.h"

namespace zarn {
namespace {

// Where the items of a list under a top-level key start.
constexpr int kListUnderKeyColumn = 4;

// The generic value of a decoded JSON text as YAML: every number becomes a
// double, and mapping keys are sorted the way the YAML output orders them.
YamlNode yamlFromJson(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::object: {
        YamlMap map;
        for (const auto& [key, member] : value.items()) map.emplace_back(key, yamlFromJson(member));
        // Sorts again because the parsed object comes ordered by plain string comparison, which
        // need not agree with yamlKeyLess.
        std::stable_sort(map.begin(), map.end(),
                         [](const auto& a, const auto& b) { return yamlKeyLess(a.first, b.first); });
        return {std::move(map)};
    }
    case Type::array: {
        YamlSeq seq;
        for (const auto& item : value) seq.push_back(yamlFromJson(item));
        return {std::move(seq)};
    }
    case Type::string: return {value.get<std::string>()};
    case Type::boolean: return {value.get<bool>()};
    // A double holds integers exactly up to 2^53. The 32-bit integers of a message fit, and its
    // 64-bit ones arrive as texts from messageToJson, so they take the string case and keep their
    // digits.
    case Type::number_integer:
    case Type::number_unsigned:
    case Type::number_float: return {value.get<double>()};
    // Null ends up here and becomes a default-constructed node.
    default: return {};
    }
}

// Empty means the default of the type the field holds: "" for a text, false for a bool, 0 for a
// number.
bool isEmptyValue(const RecordField& field) {
    return std::visit(
        [](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return v.empty();
            } else {
                return v == T{};
            }
        },
        field.value);
}

bool isWritten(const RecordField& field) { return !(field.omitEmpty && isEmptyValue(field)); }

// Texts must be UTF-8 in both formats; a record that holds anything else is
// refused rather than written broken.
Err checkTexts(const Record& record) {
    // Looks at fields that omitEmpty would leave out as well, which costs nothing: an empty text
    // is valid UTF-8.
    for (const auto& field : record) {
        const auto* text = std::get_if<std::string>(&field.value);
        if (text && !isValidUtf8(*text)) {
            return makeError("field " + std::string(field.jsonName) + " holds invalid UTF-8");
        }
    }
    return {};
}

// Compact JSON with <, > and & escaped, so the text is safe inside HTML.
// every: the fields left out when empty are written too (for a table, where
// a number at 0 shows as 0 and an empty text as "-").
void appendRecordJson(std::string& out, const Record& record, bool every = false) {
    out += '{';
    // A flag and not the loop index decides on the comma, because skipped fields would otherwise
    // leave a comma at the front.
    bool first = true;
    for (const auto& field : record) {
        if (!every && !isWritten(field)) continue;
        if (!first) out += ',';
        first = false;
        appendJsonString(out, field.jsonName, true);
        out += ':';
        std::visit(
            [&out](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    appendJsonString(out, v, true);
                } else if constexpr (std::is_same_v<T, bool>) {
                    out += v ? "true" : "false";
                } else {
                    out += std::to_string(v);
                }
            },
            field.value);
    }
    out += '}';
}

// Adds the fields in the order the record has them; unlike yamlFromJson, nothing is sorted here.
YamlNode recordYaml(const Record& record) {
    YamlMap map;
    for (const auto& field : record) {
        if (!isWritten(field)) continue;
        map.emplace_back(std::string(field.yamlKey), std::visit([](const auto& v) { return YamlNode{v}; }, field.value));
    }
    return {std::move(map)};
}

// Shared by writeRecord and writeRecords. With list false, records must hold exactly one record,
// as writeRecord passes it: the YAML branch takes the front element, and the JSON branch would put
// commas between bare objects.
Err writeRecordsAs(std::ostream& os, const std::vector<Record>& records, bool list, bool json) {
    const char* failure = json ? "could not convert to json" : "could not convert to yaml";
    // All records are checked before any is rendered, so one bad text refuses the whole answer.
    for (const auto& record : records) {
        if (auto err = checkTexts(record)) return err->wrap(failure);
    }
    std::string text;
    if (json) {
        if (list) text += '[';
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (i > 0) text += ',';
            appendRecordJson(text, records[i]);
        }
        if (list) text += ']';
        text += '\n';
    } else {
        YamlSeq seq;
        for (const auto& record : records) seq.push_back(recordYaml(record));
        text = emitYaml(list ? YamlNode{std::move(seq)} : std::move(seq.front()));
    }
    os << text;
    return {};
}

}  // namespace

// The result is meant as the keepEmpty argument, so an empty listing shows its items as []. It is
// null when the items sit below wrapper fields, and then no empty field is kept.
const google::protobuf::FieldDescriptor* listItemsField(const google::protobuf::Descriptor* answer) {
    const TableShape shape = tableShape(answer);
    return shape.wrappers.empty() ? shape.items : nullptr;
}

Err writeMessage(std::ostream& os, const google::protobuf::Message& message, bool json,
                 const google::protobuf::FieldDescriptor* keepEmpty) {
    auto text = messageToJson(message, keepEmpty);
    if (!text) return text.error().wrap("could not convert protobuf to json");
    if (json) {
        os << *text << '\n';
        return {};
    }
    // YAML is made from the JSON text, so both formats share the field names, the left-out fields
    // and the special forms of well-known types.
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(*text);
    } catch (const std::exception& e) {
        return makeError(e.what()).wrap("could not convert result from string to json");
    }
    std::string yaml;
    try {
        yaml = emitYaml(yamlFromJson(value));
    } catch (const std::exception& e) {
        return makeError(e.what()).wrap("could not convert result to yaml");
    }
    os << yaml;
    return {};
}

namespace {

// Below the size from which allocations are mapped pages of their own.
constexpr std::size_t kTextBlockSize = 64 * 1024;

}  // namespace

std::string& BlockText::tail() {
    // Starts a new block once the last is seven eighths full, at 65536 - 8192 = 57344 bytes. An
    // item of up to 8 KiB thus fits the reserved space without moving the block; a longer one
    // makes that string grow. Ask for the tail anew before appending each item.
    if (blocks_.empty() || blocks_.back().size() >= kTextBlockSize - kTextBlockSize / 8) {
        blocks_.emplace_back().reserve(kTextBlockSize);
    }
    return blocks_.back();
}

void BlockText::write(std::ostream& os) const {
    for (const auto& block : blocks_) os << block;
}

PagedAnswer::PagedAnswer(const google::protobuf::FieldDescriptor* items, bool json) : items_(items), json_(json) {}

PagedAnswer::PagedAnswer(const google::protobuf::FieldDescriptor* items, const OutputSettings& output)
    : items_(items), json_(output.format == OutputFormat::Json) {
    // Only JSON is passed on page by page; YAML and tables are kept until write().
    if (json_) stream_ = output.jsonStream;
    if (output.format != OutputFormat::Table) return;
    const auto* row = items->message_type();
    auto columns = matchColumns(output.table.columns.empty() ? defaultColumns(row) : output.table.columns,
                                knownColumns(row));
    // A constructor cannot return an error, so it is kept in columnError_. The table is still
    // built, without columns, so that table_ is set for this format.
    if (!columns) columnError_ = columns.error();
    table_ = std::make_unique<Table>(messageColumns(row, columns ? *columns : std::vector<std::string>{}),
                                     output.table.header);
}

namespace {

// Quotes and escapes the name, for the head of the object that add() or write() puts out.
std::string jsonKey(const std::string& name) {
    std::string key;
    appendJsonString(key, name);
    return key;
}

}  // namespace

// Renders each item of the page at once, so the page itself need not be kept afterwards. Call it
// once per page, in order, and write() at the end; count_ runs across the pages.
Err PagedAnswer::add(const google::protobuf::Message& page) {
    const auto* reflection = page.GetReflection();
    const int size = reflection->FieldSize(page, items_);
    for (int i = 0; i < size; ++i) {
        auto text = messageToJson(reflection->GetRepeatedMessage(page, items_, i));
        if (!text) return text.error().wrap("could not convert protobuf to json");
        if (table_) {
            ZARN_TRY(table_->addJsonRow(*text));
        } else if (json_) {
            std::string& tail = rendered_.tail();
            // Tests the running count and not i, since the list goes on from page to page: if the
            // first page had two items, the first item of the second page also needs a comma
            // before it.
            if (count_ > 0) tail += ',';
            tail += *text;
        } else {
            nlohmann::json value;
            try {
                value = nlohmann::json::parse(*text);
            } catch (const std::exception& e) {
                return makeError(e.what()).wrap("could not convert result from string to json");
            }
            try {
                appendYamlListItem(rendered_.tail(), yamlFromJson(value), kListUnderKeyColumn);
            } catch (const std::exception& e) {
                return makeError(e.what()).wrap("could not convert result to yaml");
            }
        }
        ++count_;
    }
    if (stream_) {
        // The head goes out with the first page, even one without items, and opened_ keeps both
        // later pages and write() from repeating it.
        if (!opened_) *stream_ << '{' << jsonKey(items_->json_name()) << ":[";
        opened_ = true;
        rendered_.write(*stream_);
        // What has been streamed must be dropped, or write() would print it a second time. It also
        // limits the memory held to about one page.
        rendered_.clear();
    }
    return {};
}

// Finishes the answer. If pages were streamed, this adds just the closing part, so os has to be
// the stream they went to for the JSON to be whole.
void PagedAnswer::write(std::ostream& os) const {
    if (table_) return table_->write(os);
    const std::string& name = items_->json_name();
    const std::string total = std::to_string(count_);
    if (json_) {
        if (!opened_) os << '{' << jsonKey(name) << ":[";
        rendered_.write(os);
        os << ']';
        if (counted_) os << ",\"totalCount\":" << total;
        os << "}\n";
        return;
    }
    // The keys in the order YAML output sorts them; the items are written
    // where they are, never copied (they may be megabytes).
    const bool countFirst = counted_ && !yamlKeyLess(name, "totalCount");
    // Exactly one of the two totalCount lines is written when counted_ is set: here if the items'
    // name does not sort before "totalCount", otherwise after the items.
    if (countFirst) os << "totalCount: " << total << '\n';
    os << yamlScalar(name);
    if (count_ == 0) {
        // With no items there are no list lines to follow, and a key with nothing after it would
        // read as null in YAML, so the empty list is written out.
        os << ": []\n";
    } else {
        os << ":\n";
        rendered_.write(os);
    }
    if (counted_ && !countFirst) os << "totalCount: " << total << '\n';
}

Err writeRecord(std::ostream& os, const Record& record, bool json) {
    return writeRecordsAs(os, {record}, false, json);
}

// An empty vector is fine here: in JSON it gives [] and a newline.
Err writeRecords(std::ostream& os, const std::vector<Record>& records, bool json) {
    return writeRecordsAs(os, records, true, json);
}

}  // namespace zarn

namespace zarn {

Err writeMessage(std::ostream& os, const google::protobuf::Message& message, const OutputSettings& output,
                 bool listing) {
    if (output.format != OutputFormat::Table)
        return writeMessage(os, message, output.format == OutputFormat::Json,
                            listing ? listItemsField(message.GetDescriptor()) : nullptr);
    const TableShape shape = tableShape(message.GetDescriptor());
    // The columns are settled before the message is converted, so a bad column name is reported
    // first. Without a choice in the settings, the defaults for the row type apply.
    auto columns = matchColumns(output.table.columns.empty() ? defaultColumns(shape.row) : output.table.columns,
                                knownColumns(shape.row));
    if (!columns) return columns.error();
    auto text = messageToJson(message);
    if (!text) return text.error().wrap("could not convert protobuf to json");
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(*text);
    } catch (const std::exception& e) {
        return makeError(e.what()).wrap("could not convert result from string to json");
    }
    Table table(messageColumns(shape.row, *columns), output.table.header);
    const nlohmann::json* at = &value;
    // Walks down from the answer to the object that holds the rows. A wrapper field that is not
    // set was left out of the JSON; at then becomes null and the table gets no rows.
    for (const auto* wrapper : shape.wrappers) {
        auto member = at->find(wrapper->json_name());
        at = member == at->end() ? nullptr : &*member;
        if (!at) break;
    }
    if (at && shape.items) {
        // An empty list is missing from the JSON too, because keepEmpty is not passed above, so a
        // missing member simply means no rows. An answer without an items field becomes a single
        // row below.
        if (auto list = at->find(shape.items->json_name()); list != at->end())
            for (const auto& item : *list) table.addRow(item);
    } else if (at) {
        table.addRow(*at);
    }
    std::ostringstream out;
    table.write(out);
    os << out.str();
    return {};
}

// Names every field, including those omitEmpty may leave out, which matches the rows that
// appendRecordJson builds with every set.
std::vector<std::string> recordColumns(const Record& record) {
    std::vector<std::string> columns;
    for (const auto& field : record) columns.emplace_back(field.jsonName);
    return columns;
}

Err writeRecordsTable(std::ostream& os, const std::vector<Record>& records, const std::vector<std::string>& kind,
                      const TableSettings& settings) {
    for (const auto& record : records) {
        if (auto err = checkTexts(record)) return err->wrap("could not convert to table");
    }
    // kind plays two parts: it is the default choice of columns and the set of names a chosen
    // column is matched against.
    auto columns = matchColumns(settings.columns.empty() ? kind : settings.columns, kind);
    if (!columns) return columns.error();
    Table table(plainColumns(*columns), settings.header);
    for (const auto& record : records) {
        std::string json;
        // With true, a field at its default still has a member in the row, so the table can tell a
        // 0 from an empty text.
        appendRecordJson(json, record, true);
        ZARN_TRY(table.addJsonRow(json));
    }
    std::ostringstream out;
    table.write(out);
    os << out.str();
    return {};
}

}  // namespace zarn
