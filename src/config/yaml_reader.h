// A strict reader of YAML text: a conforming parser (libyaml) that refuses
// what the standard refuses (an unterminated quote, bad indentation, tabs in
// indentation, an unclosed flow collection), one document, and the nodes as a
// tree with their lines. It also refuses what a save could not write back
// as it was read: a merge key (<<), a key repeated in one mapping, nesting
// deeper than kMaxYamlDepth. Its errors name lines and problems, never the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace zarn {

struct ParsedNode {
    enum class Kind { Scalar, Sequence, Mapping };
    Kind kind = Kind::Scalar;
    std::string text;   // a scalar's text
    bool plain = false;  // a plain scalar with no tag: its type follows from its text
    std::string tag;     // an explicit tag, resolved ("tag:yaml.org,2002:str"); empty when none
    int line = 0;        // 1-based
    int column = 0;      // 1-based
    std::vector<std::size_t> items;                          // a sequence's nodes
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // a mapping's keys and values
};

// A document's nodes. An alias is the index of the node it names, which is
// always complete before the alias: the tree has no cycles.
class ParsedYaml {
public:
    // No document, or one with no content at all.
    bool empty() const { return !root_; }
    std::size_t size() const { return nodes_.size(); }
    const ParsedNode& root() const { return nodes_[*root_]; }
    const ParsedNode& node(std::size_t index) const { return nodes_[index]; }

private:
    friend class YamlTreeBuilder;
    std::vector<ParsedNode> nodes_;
    std::optional<std::size_t> root_;
};

// Collections nested deeper than this are refused as soon as they open.
inline constexpr std::size_t kMaxYamlDepth = 64;

// Parses the text. Errors read "yaml: line L, column C: <problem>".
Result<ParsedYaml> readYaml(std::string_view text);

// YAML 1.1 resolution of a scalar that may take a type from its text.
bool yamlIsNull(const ParsedNode& node);
// true/false, yes/no, on/off, y/n in lower case, capitalised or upper case.
std::optional<bool> yamlBoolean(const ParsedNode& node);
// What the node is, for messages: "a mapping", "a sequence", "null", "a boolean",
// "a number" or "a text".
std::string yamlKind(const ParsedNode& node);

}  // namespace zarn
