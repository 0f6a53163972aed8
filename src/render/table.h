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

// Every column name a row type offers (dot paths, in declaration order); a
// google.type.Decimal is offered as itself and as its `.value`.
std::vector<std::string> knownColumns(const google::protobuf::Descriptor* row);
// The columns shown when -columns is not given: chosen per kind for a person
// reading a terminal.
std::vector<std::string> defaultColumns(const google::protobuf::Descriptor* row);

// The known columns that the wanted names mean, in the order wanted: names
// match without regard to case, `_` and `-`, part by part of a dot path
// (`machine_type`, `MACHINETYPE` and `machineType` are one column). A name
// that matches none is a usage error naming the known ones.
Result<std::vector<std::string>> matchColumns(const std::vector<std::string>& wanted,
                                              const std::vector<std::string>& known);
Err checkColumns(const std::vector<std::string>& wanted, const std::vector<std::string>& known);

// A column's header: the JSON name split into words where a capital starts
// one (`externalIP` is EXTERNAL IP), a dot path's parts likewise, in capitals.
std::string headerText(std::string_view column);

// One column of a table: its name, where its values are in a row's JSON
// form, and what a value the answer leaves out prints (`0`, `false`, an
// enumeration's zero name for a scalar at its default; `-` for an absent
// text, message or list).
struct TableColumn {
    std::string name;
    std::vector<std::string> path;
    std::string absent = "-";
};
// The columns (known names) of a message row type.
std::vector<TableColumn> messageColumns(const google::protobuf::Descriptor* row, const std::vector<std::string>& names);
// Columns of rows whose JSON form holds every field (the program's records).
std::vector<TableColumn> plainColumns(const std::vector<std::string>& names);

// "a,b.c" split at the commas; empty names are an error.
Result<std::vector<std::string>> parseColumnList(std::string_view text);

// The width a terminal gives the text (wide characters count two, combining
// marks none), by the C library's tables for UTF-8.
std::size_t displayWidth(std::string_view text);

// The rows of a table, kept as their cells' texts until all are in, so the
// widths are known; a listing's pages can be let go as they arrive.
class Table {
public:
    Table(std::vector<TableColumn> columns, bool header);

    // One row from the JSON text of an item (its cells are taken at once).
    Err addJsonRow(std::string_view json);
    void addRow(const nlohmann::json& row);
    // Writes the header and the rows; nothing when there are no columns.
    void write(std::ostream& os) const;

private:
    std::vector<TableColumn> columns_;
    std::vector<std::string> headers_;
    bool header_;
    // The cells row after row, columns_.size() each, kept compact: a listing
    // of 10,000 items must stay within the memory of the other formats.
    std::string cellText_;
    std::vector<std::uint32_t> cellEnds_;    // where each cell ends in cellText_
    std::vector<std::uint32_t> cellWidths_;  // each cell's display width
    std::vector<std::size_t> widths_;        // each column's width
};

}  // namespace zarn
