// The YAML writer: arbitrary values are written as YAML, read back with the
// strict reader and must come back as the same values: texts as texts (never
// taken for a number, boolean or null), numbers as the same numbers, the same
// keys in the same order.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/yaml_reader.h"
#include "fuzz_input.h"
#include "render/json_text.h"
#include "render/yaml.h"

namespace {

using zarn::ParsedNode;
using zarn::ParsedYaml;
using zarn::YamlNode;

// Bounds the recursion of value(): containers appear at depths 0 to 5, and at depth 6 only scalars
// are drawn.
constexpr int kMaxDepth = 6;
// Used as a modulus, so a container gets 0 to 5 entries, never 6.
constexpr std::size_t kMaxItems = 6;

// Texts are valid UTF-8 (what the program ever holds): other bytes are dropped.
std::string utf8Text(zarn::fuzz::Reader& in) {
    std::string raw = in.text(48);
    if (zarn::isValidUtf8(raw)) return raw;
    // Pure ASCII is valid UTF-8 whatever was cut out, but valid multi-byte characters in the same
    // text are lost too.
    std::string ascii;
    for (char c : raw)
        if (static_cast<unsigned char>(c) < 0x80) ascii += c;
    return ascii;
}

YamlNode value(zarn::fuzz::Reader& in, int depth) {
    // Remainders 0 to 5 are scalars, 6 is a sequence and 7 falls to default, a mapping. Byte 14
    // gives 14 % 8 = 6, a sequence, but at the depth limit 14 % 6 = 2, a double. On used-up input
    // byte() returns 0, which ends in a null.
    switch (in.byte() % (depth < kMaxDepth ? 8 : 6)) {
        case 0: return YamlNode{};
        case 1: return YamlNode{in.byte() % 2 == 1};
        case 2: {
            std::uint64_t bits = in.u64();
            double number;
            // Copying the raw bits lets the input reach every double, including NaN, the
            // infinities, negative zero and subnormals.
            std::memcpy(&number, &bits, sizeof number);
            return YamlNode{number};
        }
        case 3: return YamlNode{static_cast<std::int64_t>(in.u64())};
        case 4: return YamlNode{in.u64()};
        case 5: return YamlNode{utf8Text(in)};
        case 6: {
            zarn::YamlSeq seq;
            std::size_t count = in.byte() % kMaxItems;
            // The count is only an upper limit: the loop also stops once the input is used up,
            // instead of padding with nulls.
            for (std::size_t i = 0; i < count && !in.empty(); ++i) seq.push_back(value(in, depth + 1));
            return YamlNode{std::move(seq)};
        }
        default: {
            zarn::YamlMap map;
            std::size_t count = in.byte() % kMaxItems;
            for (std::size_t i = 0; i < count && !in.empty(); ++i) {
                std::string key = utf8Text(in);
                // Read before the duplicate test, so a dropped key still consumes its value's
                // bytes and the next key starts after them.
                YamlNode item = value(in, depth + 1);
                // The program's mappings never repeat a key (the reader refuses it).
                bool repeated = false;
                for (const auto& entry : map) repeated = repeated || entry.first == key;
                if (!repeated) map.emplace_back(std::move(key), std::move(item));
            }
            return YamlNode{std::move(map)};
        }
    }
}

bool isText(const ParsedNode& node) { return node.kind == ParsedNode::Kind::Scalar && zarn::yamlKind(node) == "a text"; }

// Compares a written value with what the reader made of it.
bool same(const YamlNode& written, const ParsedYaml& tree, const ParsedNode& read) {
    // Holds one overload for each kind of value a YamlNode can carry; containers call same() again
    // on their children.
    struct Visitor {
        const ParsedYaml& tree;
        const ParsedNode& read;
        bool operator()(std::monostate) const { return zarn::yamlIsNull(read); }
        bool operator()(bool value) const { return zarn::yamlBoolean(read) == value; }
        bool operator()(double value) const {
            if (zarn::yamlKind(read) != "a number") return false;
            // NaN compares unequal even to itself, so it is matched by its spelling.
            if (std::isnan(value)) return read.text == ".nan";
            if (std::isinf(value)) return read.text == (value > 0 ? ".inf" : "-.inf");
            // Compares values, not spellings, so any notation passes if it has enough digits to
            // give the same double back.
            return std::strtod(read.text.c_str(), nullptr) == value;
        }
        // Compared as exact decimal text, because a double cannot hold every 64-bit integer:
        // 9007199254740993 would round to 9007199254740992.
        bool operator()(std::int64_t value) const { return read.plain && read.text == std::to_string(value); }
        bool operator()(std::uint64_t value) const { return read.plain && read.text == std::to_string(value); }
        bool operator()(const std::string& text) const { return isText(read) && read.text == text; }
        bool operator()(const zarn::YamlSeq& seq) const {
            if (read.kind != ParsedNode::Kind::Sequence || read.items.size() != seq.size()) return false;
            for (std::size_t i = 0; i < seq.size(); ++i)
                if (!same(seq[i], tree, tree.node(read.items[i]))) return false;
            return true;
        }
        // Only the configuration's kept keys are verbatim; this target makes none.
        bool operator()(const zarn::YamlVerbatim&) const { return false; }
        bool operator()(const zarn::YamlMap& map) const {
            if (read.kind != ParsedNode::Kind::Mapping || read.pairs.size() != map.size()) return false;
            // Pairs are matched by position, so a changed key order fails even when the contents
            // agree.
            for (std::size_t i = 0; i < map.size(); ++i) {
                const ParsedNode& key = tree.node(read.pairs[i].first);
                if (!isText(key) || key.text != map[i].first) return false;
                if (!same(map[i].second, tree, tree.node(read.pairs[i].second))) return false;
            }
            return true;
        }
    };
    return std::visit(Visitor{tree, read}, written.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zarn::fuzz::Reader in(zarn::fuzz::bytes(data, size));
    YamlNode written = value(in, 0);
    std::string yaml = zarn::emitYaml(written);
    auto tree = zarn::readYaml(yaml);
    if (!tree) {
        std::fprintf(stderr, "unreadable YAML (%s):\n%s", tree.error().text().c_str(), yaml.c_str());
        std::abort();
    }
    // Must come before root() is used: even a lone null has to be written as a document.
    if (tree->empty()) {
        std::fprintf(stderr, "no document in:\n%s", yaml.c_str());
        std::abort();
    }
    if (!same(written, *tree, tree->root())) {
        std::fprintf(stderr, "read back differently:\n%s", yaml.c_str());
        std::abort();
    }
    return 0;
}
