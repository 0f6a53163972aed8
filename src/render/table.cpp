/*
 * Turns message types and the JSON of their values into aligned text tables. The first half works
 * on descriptors: it finds which message type makes the rows, lists or matches column names, and
 * resolves each name to a JSON path plus the text that stands in for a left-out default. The
 * second half works on data: Table takes one JSON object per row, cuts the cells out by those
 * paths at once and keeps only their text and widths. Column widths grow with each row, so write()
 * belongs after the last one. Names are dotted JSON field names throughout, and splitPath is the
 * common step that breaks them up.
 */
#include "render/table.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <exception>
#include <map>
#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "core/text.h"

namespace zarn {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

constexpr std::size_t kGap = 2;            // blanks between two columns
constexpr std::size_t kGenericColumns = 6;  // a kind without chosen columns shows its first scalars
constexpr int kPathDepth = 4;              // how deep column paths reach into nested messages

// Columns chosen for a person, by the row's message name; the others show
// their first scalar fields.
const std::map<std::string_view, std::vector<std::string>>& chosenColumns() {
    // Built once, on the first call. The keys must equal the descriptor's full name, so a nested
    // message carries its parent's name. The values are JSON names: messageColumns raises no error
    // for a name the type lacks, and a path not found in a row prints "-".
    static const std::map<std::string_view, std::vector<std::string>> kChosen = {
        {"org.zarn.compute.v1.ApiKey", {"id", "createTime", "key"}},
        {"org.zarn.compute.v1.BillingAccount", {"id", "displayName", "monthlySpend", "supplyEnabled", "demandEnabled"}},
        {"org.zarn.compute.v1.DataCenter", {"id", "regionId", "supplierName", "renewableEnergy"}},
        {"org.zarn.compute.v1.ListPublicVMImagesResponse.Image", {"id", "displayName", "platform", "sizeGib"}},
        {"org.zarn.compute.v1.ListPrivateVMImagesResponse.PrivateImage", {"id", "dataCenterId", "sizeGib", "description"}},
        {"org.zarn.compute.v1.PrivateImage", {"id", "dataCenterId", "sizeGib", "description"}},
        {"org.zarn.compute.v1.Disk", {"id", "vmId", "sizeGib", "diskType", "diskState", "dataCenterId"}},
        {"org.zarn.compute.v1.GetDiskResponse", {"disk.id", "disk.vmId", "disk.sizeGib", "disk.diskState", "snapshots.id"}},
        {"org.zarn.compute.v1.SecurityGroup", {"id", "dataCenterId", "description", "rules.ports"}},
        {"org.zarn.compute.v1.VM",
         {"id", "machineType", "regionId", "vcpus", "memory", "gpuQuantity", "activeState", "externalIpAddress"}},
        {"org.zarn.compute.v1.Network", {"id", "dataCenterId", "ipRange", "externalIpAddress", "size", "activeState"}},
        {"org.zarn.compute.v1.ObjectStorageBucket", {"id", "dataCenterId", "objectCount", "sizeBytes", "endpoint"}},
        {"org.zarn.compute.v1.ObjectStorageKey", {"id", "accessKey", "secretKey"}},
        {"org.zarn.compute.v1.Profile", {"emailAddress", "firstName", "lastName"}},
        {"org.zarn.compute.v1.Project", {"id", "billingAccountId", "resourceCount", "createBy"}},
        {"org.zarn.compute.v1.Region", {"id", "name"}},
        {"org.zarn.compute.v1.SshKey", {"id", "type", "fingerprint", "comment", "createTime"}},
    };
    return kChosen;
}

bool isLeafMessage(const Descriptor* type) {
    // Well-known and common types print as one JSON value (a time, a decimal).
    const std::string& name = type->full_name();
    // The closing dot in each prefix matches whole package names only. A match also stops
    // collectColumns and tableShape from looking inside the type.
    return name.starts_with("google.protobuf.") || name.starts_with("google.type.");
}

// True for a field whose single value fits one cell. It does not look at repetition, so callers
// that need a singular field test is_repeated() as well.
bool isScalarLike(const FieldDescriptor* field) {
    return field->type() != FieldDescriptor::TYPE_MESSAGE || isLeafMessage(field->message_type());
}

// A price: its JSON form is {"value":"0.0145"}, its cell the text alone.
bool isDecimal(const FieldDescriptor* field) {
    return field->type() == FieldDescriptor::TYPE_MESSAGE && field->message_type()->full_name() == "google.type.Decimal";
}

// Appends a name for each field of the type, a parent before its children, which gives the order
// of the known-columns list and of the error text made from it.
void collectColumns(const Descriptor* type, const std::string& prefix, int depth, std::vector<std::string>& out) {
    for (int i = 0; i < type->field_count(); ++i) {
        const FieldDescriptor* field = type->field(i);
        std::string path = prefix + field->json_name();
        out.push_back(path);
        if (isDecimal(field)) out.push_back(path + ".value");
        // Starting from kPathDepth 4, a path holds at most four field names (a Decimal's ".value"
        // may follow), which also ends the walk for a type that contains itself. Maps are not
        // entered: in JSON their members are the data's own keys, not the entry type's field
        // names.
        if (depth > 1 && !field->is_map() && !isScalarLike(field))
            collectColumns(field->message_type(), path + ".", depth - 1, out);
    }
}

// Exact, case-sensitive search. Null means no such field, which messageColumns takes as the end of
// its walk.
const FieldDescriptor* fieldByJsonName(const Descriptor* type, std::string_view name) {
    for (int i = 0; i < type->field_count(); ++i)
        if (type->field(i)->json_name() == name) return type->field(i);
    return nullptr;
}

// What a singular scalar left at its default prints (its JSON form leaves it out).
std::string absentText(const FieldDescriptor* field) {
    // Must come before the switch: cpp_type() describes one element, so an empty list of integers
    // would otherwise print "0".
    if (field->is_repeated()) return "-";
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL: return "false";
    case FieldDescriptor::CPPTYPE_ENUM: {
        // The lookup gives null when the enumeration defines no value numbered 0; the number
        // itself is printed then.
        const auto* zero = field->enum_type()->FindValueByNumber(0);
        return zero ? zero->name() : "0";
    }
    case FieldDescriptor::CPPTYPE_STRING:
    case FieldDescriptor::CPPTYPE_MESSAGE: return "-";
    default: return "0";
    }
}

// The values at a path: a list on the way gives one value per item. A null
// entry stands for the last field of the path missing from an object that
// is there: a scalar left at its default.
void valuesAt(const nlohmann::json& value, const std::vector<std::string>& path, std::size_t at,
              std::vector<const nlohmann::json*>& out) {
    // Tested before the end of the path, so a list is spread out wherever it stands, at the last
    // part too. The position does not advance, as a list uses up no name. An empty list adds
    // nothing.
    if (value.is_array()) {
        for (const auto& item : value) valuesAt(item, path, at, out);
        return;
    }
    if (at == path.size()) {
        // The pointers lead into the row's own JSON, which must outlive them.
        out.push_back(&value);
        return;
    }
    if (!value.is_object()) return;
    auto member = value.find(path[at]);
    if (member == value.end()) {
        // Only a missing last part is recorded. For the path rules.ports,
        // {"rules":[{"ports":"22"},{}]} gives "22" and a null entry, while {} gives nothing
        // because no rule exists to have a default.
        if (at + 1 == path.size()) out.push_back(nullptr);
        return;
    }
    valuesAt(*member, path, at + 1, out);
}

// A string is taken without its JSON quotes; other values print as compact JSON, so an object or a
// map fills one cell.
std::string scalarText(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

// The result has at least one part, as text without a dot, even empty text, comes back whole.
// "disk.sizeGib" gives "disk" and "sizeGib".
std::vector<std::string> splitPath(std::string_view column) {
    std::vector<std::string> path;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = column.find('.', start);
        path.emplace_back(column.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return path;
        start = dot + 1;
    }
}

// Every control character escaped as on standard error, the tab too, so
// that a cell stays on its line and in its column.
std::string escapeCell(std::string_view text) {
    std::string escaped = escapeControls(text);
    if (escaped.find('\t') == std::string::npos) return escaped;
    std::string out;
    for (char c : escaped) {
        if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

// One cell: the values at the column's path joined with ",", single-line and
// safe for a terminal; "-" when there is none.
std::string cellText(const nlohmann::json& row, const TableColumn& column) {
    std::vector<const nlohmann::json*> values;
    valuesAt(row, column.path, 0, values);
    std::string text;
    bool first = true;
    for (const auto* value : values) {
        if (value ? value->is_null() : column.absent == "-") continue;
        if (!first) text += ',';
        first = false;
        text += value ? scalarText(*value) : column.absent;
    }
    // Reached with no values at all, and also when the only value is an empty string.
    if (text.empty()) return "-";
    // Escaping comes before addRow measures the cell, so the width counts the characters really
    // printed.
    return escapeCell(text);
}

// These helpers know ASCII only and do not depend on the locale; other bytes pass through upper()
// and lower() unchanged.
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// A word of a JSON name split where a capital follows a lower-case letter or
// a digit, and before the last capital of a run that a lower-case letter
// follows (VMList: VM LIST).
void appendWords(std::string& out, std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // In "VMList" the M starts no word, since a capital follows it, but the L does: a capital
        // stands before it and a lower-case letter after. In "sizeGib" the G starts one because of
        // the "e" before it.
        const bool startsWord =
            i > 0 && isUpper(c) &&
            (isLower(name[i - 1]) || isDigit(name[i - 1]) ||
             (isUpper(name[i - 1]) && i + 1 < name.size() && isLower(name[i + 1])));
        if (startsWord) out += ' ';
        out += upper(c);
    }
}

// A name part as -columns matches it: lower case, without `_` and `-`.
std::string looseName(std::string_view part) {
    std::string out;
    for (char c : part)
        if (c != '_' && c != '-') out += lower(c);
    return out;
}

// The dots are kept while each part is loosened, so "Disk.SIZE_GIB" becomes "disk.sizegib" but
// "diskSizeGib" does not match it.
std::string loosePath(std::string_view column) {
    std::string out;
    for (const auto& part : splitPath(column)) {
        if (!out.empty()) out += '.';
        out += looseName(part);
    }
    return out;
}

}  // namespace

// Each pass examines one message type: it ends with a listing, steps into a lone nested message,
// or takes the type itself as the row.
TableShape tableShape(const Descriptor* answer) {
    TableShape shape;
    const Descriptor* type = answer;
    while (true) {
        const FieldDescriptor* list = nullptr;
        const FieldDescriptor* only = type->field_count() == 1 ? type->field(0) : nullptr;
        int lists = 0;
        for (int i = 0; i < type->field_count(); ++i) {
            const FieldDescriptor* field = type->field(i);
            if (field->is_repeated() && !field->is_map() && field->type() == FieldDescriptor::TYPE_MESSAGE) {
                list = field;
                ++lists;
            } else if (!isScalarLike(field)) {
                // Setting 2 rules out a count of 1 whatever the field order: a list found earlier
                // is overwritten, and one found later makes 3. Maps come here too, since they are
                // excluded above and are not scalar-like.
                lists = 2;  // a message beside the list: not a listing
            }
        }
        // Exactly one list, with nothing but scalar-like fields beside it. With two lists there is
        // no single choice of rows, so the message falls through and becomes one row itself.
        if (lists == 1) {
            shape.items = list;
            shape.row = list->message_type();
            return shape;
        }
        // A wrapper has this one field and nothing else. It is recorded outermost first, so a
        // caller can follow the same steps in a message to reach the row.
        if (only && !only->is_repeated() && !isScalarLike(only)) {
            shape.wrappers.push_back(only);
            type = only->message_type();
            continue;
        }
        shape.row = type;
        return shape;
    }
}

std::vector<std::string> knownColumns(const Descriptor* row) {
    std::vector<std::string> columns;
    collectColumns(row, "", kPathDepth, columns);
    return columns;
}

std::vector<std::string> defaultColumns(const Descriptor* row) {
    const auto& chosen = chosenColumns();
    if (auto found = chosen.find(row->full_name()); found != chosen.end()) return found->second;
    std::vector<std::string> columns;
    // The limit counts the columns taken, not the fields looked at, so skipped lists and nested
    // messages use up no place. A type without singular scalars yields an empty list.
    for (int i = 0; i < row->field_count() && columns.size() < kGenericColumns; ++i) {
        const FieldDescriptor* field = row->field(i);
        if (!field->is_repeated() && isScalarLike(field)) columns.push_back(field->json_name());
    }
    return columns;
}

Result<std::vector<std::string>> matchColumns(const std::vector<std::string>& wanted,
                                              const std::vector<std::string>& known) {
    // Kept parallel to known, so that a position found here leads back to the proper spelling.
    std::vector<std::string> loose;
    for (const auto& name : known) loose.push_back(loosePath(name));
    std::vector<std::string> matched;
    for (const auto& column : wanted) {
        // The exact spelling goes first, so that two known names differing only in case, "_" or
        // "-" can each still be asked for. The loose search below takes the first in known's
        // order.
        if (auto exact = std::find(known.begin(), known.end(), column); exact != known.end()) {
            matched.push_back(*exact);
            continue;
        }
        auto found = std::find(loose.begin(), loose.end(), loosePath(column));
        if (found != loose.end()) {
            matched.push_back(known[static_cast<std::size_t>(found - loose.begin())]);
            continue;
        }
        std::string list;
        for (const auto& name : known) list += (list.empty() ? "" : ", ") + name;
        // The first unmatched name ends the search, and the names matched before it are not
        // returned.
        return Error("unknown column " + quote(clipWord(column)) + ": the columns of this answer are " + list, ErrorKind::Usage);
    }
    return matched;
}

Err checkColumns(const std::vector<std::string>& wanted, const std::vector<std::string>& known) {
    return matchColumns(wanted, known).err();
}

// Parts and words are both parted by one blank: "disk.sizeGib" gives "DISK SIZE GIB".
std::string headerText(std::string_view column) {
    std::string out;
    for (const auto& part : splitPath(column)) {
        if (!out.empty()) out += ' ';
        appendWords(out, part);
    }
    return out;
}

// Follows each path through the descriptors to its last field, which decides what a missing value
// prints. The name stays as given, for the header.
std::vector<TableColumn> messageColumns(const Descriptor* row, const std::vector<std::string>& names) {
    std::vector<TableColumn> columns;
    for (const auto& name : names) {
        TableColumn column{name, splitPath(name)};
        const Descriptor* type = row;
        const FieldDescriptor* field = nullptr;
        for (const auto& part : column.path) {
            field = type ? fieldByJsonName(type, part) : nullptr;
            if (!field) break;
            // After a scalar there is no type to search, so a further part finds no field and the
            // column keeps the "-" it started with.
            type = field->type() == FieldDescriptor::TYPE_MESSAGE ? field->message_type() : nullptr;
        }
        if (field && isDecimal(field)) {
            // Asking for a Decimal by its own name reads the text inside it, not the JSON object.
            // A path that already ends in ".value" stops at the inner field, so nothing is added
            // twice.
            column.path.push_back("value");
        } else if (field) {
            column.absent = absentText(field);
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

// No descriptor is consulted here, so a member missing from a row prints "-" whatever its type.
std::vector<TableColumn> plainColumns(const std::vector<std::string>& names) {
    std::vector<TableColumn> columns;
    for (const auto& name : names) columns.push_back({name, splitPath(name)});
    return columns;
}

Result<std::vector<std::string>> parseColumnList(std::string_view text) {
    std::vector<std::string> columns;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        std::string_view name = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // Catches empty text, a doubled comma and a trailing one: after "a," the start equals the
        // length and the rest is empty. Blanks are not trimmed, so "a, b" asks for " b".
        if (name.empty()) return Error("invalid -columns " + quote(clipWord(text)) + ": a column name is empty");
        columns.emplace_back(name);
        if (comma == std::string_view::npos) return columns;
        start = comma + 1;
    }
}

std::size_t displayWidth(std::string_view text) {
    // Printable ASCII, the common case, is one column a byte.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) return text.size();
    std::size_t width = 0;
    const auto* at = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        utf8proc_int32_t codePoint = 0;
        utf8proc_ssize_t used = utf8proc_iterate(at, static_cast<utf8proc_ssize_t>(left), &codePoint);
        if (used <= 0) {  // invalid or cut short: one column per byte
            // Stepping on by one byte keeps the loop moving and lets decoding pick up again at the
            // next valid character.
            used = 1;
            width += 1;
        } else {
            // Bytes and columns differ here: "é" in its composed form takes two bytes but one
            // column, and a wide CJK character three bytes but two columns.
            width += static_cast<std::size_t>(utf8proc_charwidth(codePoint));
        }
        at += used;
        left -= static_cast<std::size_t>(used);
    }
    return width;
}

// The body reads columns_, as the parameter has been moved from.
Table::Table(std::vector<TableColumn> columns, bool header) : columns_(std::move(columns)), header_(header) {
    for (const auto& column : columns_) {
        headers_.push_back(headerText(column.name));
        // A header that is not printed starts its column at 0, so its length cannot widen the
        // cells.
        widths_.push_back(header_ ? displayWidth(headers_.back()) : 0);
    }
}

Err Table::addJsonRow(std::string_view json) {
    nlohmann::json row;
    try {
        row = nlohmann::json::parse(json);
    } catch (const std::exception& e) {
        // A failed parse returns before any cell is stored, so the rows already held stay whole.
        return Error(e.what()).wrap("could not convert result from string to json");
    }
    addRow(row);
    return {};
}

// Adds exactly one entry per column to both cellWidths_ and cellEnds_, an absent value included as
// "-". write() finds a cell by row * columns + column and depends on this.
void Table::addRow(const nlohmann::json& row) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        std::string cell = cellText(row, columns_[i]);
        std::size_t width = displayWidth(cell);
        widths_[i] = std::max(widths_[i], width);
        cellWidths_.push_back(static_cast<std::uint32_t>(width));
        cellText_ += cell;
        cellEnds_.push_back(static_cast<std::uint32_t>(cellText_.size()));
    }
}

void Table::write(std::ostream& os) const {
    // Without columns the header would still come out as an empty line.
    if (columns_.empty()) return;
    std::string line;
    auto writeRow = [&](auto cellOf, auto widthAt) {
        line.clear();
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            line += cellOf(i);
            // The subtraction is unsigned but cannot go below zero, as widths_ holds the largest
            // width of the column, the header's too when it is printed. A cell 2 wide in a column
            // 5 wide gets 5 - 2 + 2 = 5 blanks.
            if (i + 1 < columns_.size()) line.append(widths_[i] - widthAt(i) + kGap, ' ');
        }
        // A last column of blanks would leave trailing spaces.
        while (!line.empty() && line.back() == ' ') line.pop_back();
        line += '\n';
        os << line;
    };
    if (header_) {
        writeRow([&](std::size_t i) { return std::string_view(headers_[i]); },
                 [&](std::size_t i) { return displayWidth(headers_[i]); });
    }
    const std::size_t count = columns_.size();
    auto cellAt = [&](std::size_t index) {
        // A cell starts where the one before it ended. With the cells "ab" and "c" the ends are 2
        // and 3, so cell 1 is the one character from position 2.
        const std::size_t begin = index == 0 ? 0 : cellEnds_[index - 1];
        return std::string_view(cellText_).substr(begin, cellEnds_[index] - begin);
    };
    for (std::size_t row = 0; row * count < cellEnds_.size(); ++row) {
        writeRow([&](std::size_t i) { return cellAt(row * count + i); },
                 [&](std::size_t i) { return std::size_t{cellWidths_[row * count + i]}; });
    }
}

}  // namespace zarn
