// The event stream of libyaml turned into a tree of nodes. The parser does the
// checking; this file keeps structure, lines and anchors, and refuses what the
// parser leaves to its callers (a second document, an alias of nothing).
#include "config/yaml_reader.h"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>

namespace zarn {

namespace {

int lineOf(const yaml_mark_t& mark) { return static_cast<int>(mark.line) + 1; }

Error errorAt(const yaml_mark_t& mark, std::string_view problem) {
    return Error("yaml: line " + std::to_string(lineOf(mark)) + ", column " + std::to_string(mark.column + 1) +
                 ": " + std::string(problem));
}

// The line and column of a byte offset, counted as the parser counts them:
// \n, \r\n and a lone \r end a line; a column is a character.
yaml_mark_t markAt(std::string_view text, std::size_t offset) {
    yaml_mark_t mark{};
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++mark.line;
            mark.column = 0;
        } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++mark.column;
        }
    }
    mark.index = offset;
    return mark;
}

// The parser's own account: the problem, and the construct it was reading
// with the line where that began (an unterminated quote names its opening line).
// A problem of the character decoder (a NUL, bytes that are not UTF-8) has
// only its offset.
Error parserError(const yaml_parser_t& parser, std::string_view text) {
    std::string problem = parser.problem ? parser.problem : "unknown problem parsing the text";
    if (parser.error == YAML_READER_ERROR) return errorAt(markAt(text, parser.problem_offset), problem);
    if (parser.context) {
        problem += std::string(" ") + parser.context + " (from line " + std::to_string(lineOf(parser.context_mark)) + ")";
    }
    return errorAt(parser.problem_mark, problem);
}

// Owns one event until the next one is read.
class Event {
public:
    Event() = default;
    ~Event() { clear(); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool next(yaml_parser_t& parser) {
        clear();
        filled_ = yaml_parser_parse(&parser, &event_) != 0;
        return filled_;
    }
    const yaml_event_t& operator*() const { return event_; }
    const yaml_event_t* operator->() const { return &event_; }

private:
    void clear() {
        if (filled_) yaml_event_delete(&event_);
        filled_ = false;
    }
    yaml_event_t event_{};
    bool filled_ = false;
};

std::string textOf(const yaml_char_t* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

}  // namespace

// Builds the tree from the events of one document.
class YamlTreeBuilder {
public:
    Result<ParsedYaml> build(std::string_view text) {
        yaml_parser_t parser;
        if (!yaml_parser_initialize(&parser)) return Error("yaml: out of memory");
        struct Release {
            yaml_parser_t& parser;
            ~Release() { yaml_parser_delete(&parser); }
        } release{parser};
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());

        Event event;
        bool documentSeen = false;
        for (;;) {
            if (!event.next(parser)) return parserError(parser, text);
            switch (event->type) {
                case YAML_STREAM_END_EVENT:
                    return std::move(tree_);
                case YAML_DOCUMENT_START_EVENT:
                    // Everything after the first document would be lost on the next save.
                    if (documentSeen) return errorAt(event->start_mark, "the text holds more than one document");
                    documentSeen = true;
                    break;
                case YAML_SCALAR_EVENT: ZARN_TRY(scalar(*event)); break;
                case YAML_ALIAS_EVENT: ZARN_TRY(alias(*event)); break;
                case YAML_SEQUENCE_START_EVENT:
                    ZARN_TRY(open(*event, ParsedNode::Kind::Sequence, event->data.sequence_start.anchor,
                                  event->data.sequence_start.tag));
                    break;
                case YAML_MAPPING_START_EVENT:
                    ZARN_TRY(open(*event, ParsedNode::Kind::Mapping, event->data.mapping_start.anchor,
                                  event->data.mapping_start.tag));
                    break;
                case YAML_SEQUENCE_END_EVENT:
                case YAML_MAPPING_END_EVENT: ZARN_TRY(close()); break;
                default: break;
            }
        }
    }

private:
    struct Open {
        std::size_t index;
        std::string anchor;
        std::vector<std::size_t> children;
    };

    std::size_t add(ParsedNode node) {
        tree_.nodes_.push_back(std::move(node));
        return tree_.nodes_.size() - 1;
    }

    // A finished node goes to the collection that is open, or becomes the root.
    void attach(std::size_t index, const std::string& anchor) {
        if (!anchor.empty()) anchors_[anchor] = index;
        if (open_.empty()) {
            tree_.root_ = index;
        } else {
            open_.back().children.push_back(index);
        }
    }

    Err scalar(const yaml_event_t& event) {
        const auto& data = event.data.scalar;
        ParsedNode node;
        node.kind = ParsedNode::Kind::Scalar;
        node.text.assign(reinterpret_cast<const char*>(data.value), data.length);
        node.tag = textOf(data.tag);
        node.plain = data.style == YAML_PLAIN_SCALAR_STYLE && (node.tag.empty() || node.tag == "?");
        if (node.tag == "!" || node.tag == "?") node.tag.clear();
        node.line = lineOf(event.start_mark);
        node.column = static_cast<int>(event.start_mark.column) + 1;
        attach(add(std::move(node)), textOf(data.anchor));
        return {};
    }

    Err alias(const yaml_event_t& event) {
        // Only complete nodes carry their anchor: an alias inside the node it
        // names is refused with the undefined ones.
        auto found = anchors_.find(textOf(event.data.alias.anchor));
        if (found == anchors_.end()) return errorAt(event.start_mark, "found undefined alias");
        attach(found->second, "");
        return {};
    }

    // The depth is checked as each collection opens, before the parser reads
    // further: deep nesting costs the parser time that grows with its square.
    Err open(const yaml_event_t& event, ParsedNode::Kind kind, const yaml_char_t* anchor, const yaml_char_t* tag) {
        if (open_.size() >= kMaxYamlDepth) {
            return errorAt(event.start_mark, "collections nested deeper than " + std::to_string(kMaxYamlDepth) + " levels");
        }
        ParsedNode node;
        node.kind = kind;
        node.tag = textOf(tag);
        if (node.tag == "!") node.tag.clear();
        node.line = lineOf(event.start_mark);
        node.column = static_cast<int>(event.start_mark.column) + 1;
        open_.push_back(Open{add(std::move(node)), textOf(anchor), {}});
        return {};
    }

    Err close() {
        Open done = std::move(open_.back());
        open_.pop_back();
        ParsedNode& node = tree_.nodes_[done.index];
        if (node.kind == ParsedNode::Kind::Sequence) {
            node.items = std::move(done.children);
        } else {
            for (std::size_t i = 0; i + 1 < done.children.size(); i += 2) {
                node.pairs.emplace_back(done.children[i], done.children[i + 1]);
            }
            ZARN_TRY(checkKeys(node));
        }
        attach(done.index, done.anchor);
        return {};
    }

    static Error errorAtNode(const ParsedNode& node, std::string_view problem) {
        return Error("yaml: line " + std::to_string(node.line) + ", column " + std::to_string(node.column) + ": " +
                     std::string(problem));
    }

    // What makes two scalar keys the same key: their type and their text
    // (1 and "1" differ; every form of null is one key).
    static std::string keyIdentity(const ParsedNode& key) {
        std::string kind = yamlKind(key);
        if (kind == "null") return kind;
        return kind + ":" + key.text;
    }

    // A merge key would take its keys from elsewhere, and a save would write
    // them out in place; a repeated key leaves it open which value holds.
    Err checkKeys(const ParsedNode& mapping) const {
        std::map<std::string, int> seenAt;
        for (const auto& [keyIndex, valueIndex] : mapping.pairs) {
            const ParsedNode& key = tree_.nodes_[keyIndex];
            if (key.kind != ParsedNode::Kind::Scalar) continue;
            if ((key.plain && key.text == "<<") || key.tag == "tag:yaml.org,2002:merge") {
                return errorAtNode(key, "merge keys (<<) are not supported");
            }
            auto [seen, added] = seenAt.emplace(keyIdentity(key), key.line);
            if (!added) {
                return errorAtNode(key, "mapping key already defined at line " + std::to_string(seen->second));
            }
        }
        return {};
    }

    ParsedYaml tree_;
    std::vector<Open> open_;
    std::map<std::string, std::size_t> anchors_;
};

Result<ParsedYaml> readYaml(std::string_view text) { return YamlTreeBuilder().build(text); }

namespace {

constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";

// A word in lower case, capitalised or in upper case.
bool usualCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    bool isLower = true, isCapital = true, isUpper = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        isLower = isLower && text[i] == lower[i];
        isCapital = isCapital && text[i] == (i == 0 ? upper(lower[i]) : lower[i]);
        isUpper = isUpper && text[i] == upper(lower[i]);
    }
    return isLower || isCapital || isUpper;
}

// YAML 1.1 numbers: underscores may group digits, but never lead.
bool isNumber(std::string_view text) {
    std::string_view unsigned_ = text.substr(!text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0);
    if (unsigned_.empty() || unsigned_[0] == '_') return false;
    // The special values are whole words, no underscore inside; only infinity takes a sign.
    if (usualCase(unsigned_, ".inf") || usualCase(text, ".nan")) return true;
    std::string digits;
    for (char c : text)
        if (c != '_') digits += c;
    std::string_view rest = digits;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
    if (rest.empty() || !(rest[0] == '.' || (rest[0] >= '0' && rest[0] <= '9'))) return false;
    char* end = nullptr;
    std::string copy(rest);
    if (copy.size() > 2 && copy[0] == '0' && (copy[1] == 'x' || copy[1] == 'X' || copy[1] == 'o')) {
        // Digits only: strtoull would also take a sign, blanks and a second 0x.
        std::string_view allowed = copy[1] == 'o' ? "01234567" : "0123456789abcdefABCDEF";
        return copy.find_first_not_of(allowed, 2) == std::string::npos;
    }
    std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size();
}

}  // namespace

bool yamlIsNull(const ParsedNode& node) {
    if (node.kind != ParsedNode::Kind::Scalar) return false;
    if (node.tag == kNullTag) return true;
    return node.plain && (node.text.empty() || node.text == "~" || usualCase(node.text, "null"));
}

std::optional<bool> yamlBoolean(const ParsedNode& node) {
    if (node.kind != ParsedNode::Kind::Scalar || !(node.plain || node.tag == kBoolTag)) return std::nullopt;
    for (std::string_view word : {"true", "yes", "on", "y"})
        if (usualCase(node.text, word)) return true;
    for (std::string_view word : {"false", "no", "off", "n"})
        if (usualCase(node.text, word)) return false;
    return std::nullopt;
}

std::string yamlKind(const ParsedNode& node) {
    switch (node.kind) {
        case ParsedNode::Kind::Mapping: return "a mapping";
        case ParsedNode::Kind::Sequence: return "a sequence";
        case ParsedNode::Kind::Scalar: break;
    }
    if (yamlIsNull(node)) return "null";
    if (yamlBoolean(node)) return "a boolean";
    if (node.plain && isNumber(node.text)) return "a number";
    return "a text";
}

}  // namespace zarn
