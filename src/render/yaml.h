// The YAML writer: block style, four spaces per level, the program's own
// layout and quoting rules (the library emitter cannot produce them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zarn {

struct YamlNode;
struct YamlEntry;
// The entries of a mapping are declared before the node is complete: a
// vector of an incomplete type is allowed, a std::pair of one is not.
using YamlMap = std::vector<YamlEntry>;  // written in this order
using YamlSeq = std::vector<YamlNode>;

// A scalar written exactly as given: one read from a file in its plain form
// (so that a reader types it as before), or with its tag.
struct YamlVerbatim {
    std::string text;
    bool operator==(const YamlVerbatim&) const = default;
};

struct YamlNode {
    // null, boolean, double (numbers decoded from JSON), signed and unsigned
    // integers (records), text, sequence, mapping, a scalar as written.
    std::variant<std::monostate, bool, double, std::int64_t, std::uint64_t, std::string, YamlSeq, YamlMap, YamlVerbatim>
        value;
};

// One key and its value (named like a pair's members). A verbatim key is
// written as it stands (a plain key read from a file), any other as a text.
struct YamlEntry {
    YamlEntry(std::string key, YamlNode value, bool verbatimKey = false)
        : first(std::move(key)), second(std::move(value)), verbatimKey(verbatimKey) {}
    std::string first;
    YamlNode second;
    bool verbatimKey = false;
};

// The whole document, ending in a line break.
std::string emitYaml(const YamlNode& node);

// Appends one item of a block list whose "- " starts at the column, exactly as
// emitYaml writes each item of such a list.
void appendYamlListItem(std::string& out, const YamlNode& item, int column);

// A text as a scalar: plain unless a reader would take it for something else
// (number, boolean, null, timestamp, empty) or its characters need quoting.
// Multi-line texts are not handled here (the emitter writes literal blocks).
std::string yamlScalar(std::string_view text);

// Whether the text can stand as a plain scalar in a block collection (its
// characters and indicators allow it; whether it reads back as a text is not asked).
bool yamlPlainFits(std::string_view text);

// A double in the shortest form that reads back as the same value, with an
// exponent (e+06, e-05) outside 1e-4 .. 1e6.
std::string formatDouble(double value);

// The order of mapping keys in YAML made from JSON: at the first character
// where the keys differ, two letters compare by code point, a non-letter comes
// before a letter (except right after a digit, where the letter ends the run
// of digits and comes first), and runs of digits compare by numeric value
// (then the shorter run first, then by code point); a key that begins the
// other comes first.
bool yamlKeyLess(std::string_view a, std::string_view b);

}  // namespace zarn
