// Answers as tables for people: one row per item of a listing (one row for a
// single resource), a header of the column names in capitals, columns aligned
// by the width a terminal gives each character, two spaces between them.
// Columns are named by the field names of the answer's JSON form; a dot path
// reaches into nested messages and lists (a list's values joined with ",").
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"

namespace google::protobuf {
class Descriptor;
class FieldDescriptor;
}  // namespace google::protobuf

namespace zarn {

// The columns asked for (empty: the answer kind's defaults) and whether the
// header row is printed.
struct TableSettings {
    std::vector<std::string> columns;
    bool header = true;
};

// How a message answer reads as a table: the type of its rows, and the
// repeated field that holds them (null for a single resource). Wrapping
// messages with one message field (GetVMResponse.vm) are looked through.
struct TableShape {
    const google::protobuf::Descriptor* row = nullptr;
    const google::protobuf::FieldDescriptor* items = nullptr;
    std::vector<const google::protobuf::FieldDescriptor*> wrappers;  // singular fields on the way to the row
};
TableShape tableShape(const google::protobuf::Descriptor* answer);

// Every column name a row type offers (dot paths, in declaration order).
std::vector<std::string> knownColumns(const google::protobuf::Descriptor* row);
// The columns shown when -columns is not given: chosen per kind for a person
// reading a terminal.
std::vector<std::string> defaultColumns(const google::protobuf::Descriptor* row);

// A usage error naming the known columns when a wanted one is not among them.
Err checkColumns(const std::vector<std::string>& wanted, const std::vector<std::string>& known);

// "a,b.c" split at the commas; empty names are an error.
Result<std::vector<std::string>> parseColumnList(std::string_view text);

// The width a terminal gives the text (wide characters count two, combining
// marks none), by the C library's tables for UTF-8.
std::size_t displayWidth(std::string_view text);

// The rows of a table, kept as their cells' texts until all are in, so the
// widths are known; a listing's pages can be let go as they arrive.
class Table {
public:
    Table(std::vector<std::string> columns, bool header);

    // One row from the JSON text of an item (its cells are taken at once).
    Err addJsonRow(std::string_view json);
    void addRow(const nlohmann::json& row);
    // Writes the header and the rows; nothing when there are no columns.
    void write(std::ostream& os) const;

    const std::vector<std::string>& columns() const { return columns_; }

private:
    std::vector<std::string> columns_;
    bool header_;
    // The cells row after row, columns_.size() each, kept compact: a listing
    // of 10,000 items must stay within the memory of the other formats.
    std::string cellText_;
    std::vector<std::uint32_t> cellEnds_;    // where each cell ends in cellText_
    std::vector<std::uint32_t> cellWidths_;  // each cell's display width
    std::vector<std::size_t> widths_;        // each column's width
};

}  // namespace zarn
