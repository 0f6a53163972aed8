// The YAML writer. Texts are quoted only where a reader would otherwise get
// something else back: double quotes for texts that read as another type (in
// YAML 1.1 or 1.2) or hold characters that need escapes, single quotes for
// texts whose indicators or edge spaces rule out the plain form, literal
// blocks for texts with line breaks.
#include "render/yaml.h"

#include <array>
#include <charconv>
#include <cmath>
#include <regex>
#include <string>
#include <system_error>

namespace zarn {
namespace {

constexpr int kIndent = 4;

// ---- UTF-8 ----------------------------------------------------------------

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the code point at text[i]; sets length to its byte count. An invalid
// sequence gives kInvalid with length 1.
char32_t decodeAt(std::string_view text, std::size_t i, std::size_t& length) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    length = 1;
    if (lead < 0x80) return lead;
    std::size_t count;
    char32_t cp;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        count = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return kInvalid;
    }
    if (i + count > text.size()) return kInvalid;
    for (std::size_t k = 1; k < count; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return kInvalid;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
    length = count;
    return cp;
}

// The controls of bidirectional text (marks, embeddings, overrides and
// isolates): raw on a terminal they reorder what follows them.
bool isBidiControl(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// Characters that may stand as they are in a plain, single-quoted or literal
// scalar. Tabs, carriage returns, the Unicode line separators, the bidi
// controls and the byte order mark are excluded so that they always travel as
// escapes.
bool isPrintable(char32_t cp) {
    if (isBidiControl(cp)) return false;
    return cp == '\n' || (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xD7FF && cp != 0x2028 && cp != 0x2029) ||
           (cp >= 0xE000 && cp <= 0xFFFD && cp != 0xFEFF) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// ---- Texts that read as another type ----------------------------------------

bool isReservedWord(std::string_view text) {
    static constexpr std::string_view kWords[] = {
        // booleans (YAML 1.1 and 1.2)
        "y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "true", "True", "TRUE", "false", "False", "FALSE",
        "on", "On", "ON", "off", "Off", "OFF",
        // null
        "~", "null", "Null", "NULL",
        // merge and value keys of YAML 1.1
        "<<", "=",
        // infinity and not-a-number
        ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", ".nan", ".NaN", ".NAN"};
    for (auto word : kWords) {
        if (word == text) return true;
    }
    return false;
}

bool looksNumericOrTimestamp(const std::string& text) {
    // YAML 1.1 integers: binary, octal, decimal, hexadecimal, sexagesimal;
    // underscores allowed between digits.
    static const std::regex yaml11Int(
        "[-+]?(0b[01_]+|0[0-7_]+|0|[1-9][0-9_]*|0x[0-9a-fA-F_]+|[1-9][0-9_]*(:[0-5]?[0-9])+)");
    // YAML 1.1 floats, including sexagesimal ones and a leading-dot form.
    static const std::regex yaml11Float(
        "[-+]?[0-9][0-9_]*(\\.[0-9_]*)?([eE][-+]?[0-9]+)?|[-+]?\\.[0-9_]+([eE][-+]?[0-9]+)?|"
        "[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*");
    // Sexagesimal numbers as lenient readers take them (a leading zero too).
    static const std::regex base60("[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?");
    // Dates and times, with one- or two-digit month, day, hour, minute, second.
    static const std::regex timestamp(
        "[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(([Tt]|[ \\t]+)[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}(\\.[0-9]*)?"
        "([ \\t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?)?");
    // YAML 1.2 core numbers as lenient readers take them once underscores are
    // dropped: 0x, 0o and 0b prefixes, any digit string, decimal floats.
    static const std::regex coreNumber(
        "[-+]?(0[xX][0-9a-fA-F]+|0[oO][0-7]+|0[bB][01]+|(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?)");

    // Every form below is made of these characters. A long text of them is
    // quoted without matching: quoting is always safe, and the backtracking
    // matcher recurses once per character.
    if (text.find_first_not_of("0123456789abcdefABCDEFxXoO_+-.:eEtTZ \t") != std::string::npos) return false;
    if (text.size() > 128) return true;

    if (std::regex_match(text, yaml11Int) || std::regex_match(text, yaml11Float) ||
        std::regex_match(text, base60) || std::regex_match(text, timestamp)) {
        return true;
    }
    std::string compact;
    for (char c : text) {
        if (c != '_') compact += c;
    }
    return std::regex_match(compact, coreNumber);
}

// Whether the plain form of the text would read as something other than a
// string: a number, boolean, null, timestamp, merge key, or the empty text.
bool readsAsOtherType(std::string_view text) {
    if (text.empty() || isReservedWord(text)) return true;
    char first = text.front();
    bool mayBeNumber = (first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.';
    return mayBeNumber && looksNumericOrTimestamp(std::string(text));
}

// ---- Which styles can carry a text ------------------------------------------

struct Styles {
    bool plain = true;
    bool singleQuoted = true;
    bool literal = true;
    bool lineBreaks = false;
};

bool isBlankOrEnd(std::string_view text, std::size_t i) {
    return i >= text.size() || text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r';
}

// The analysis of the block emitter of libyaml: indicators, edge spaces,
// spaces next to line breaks, characters that need escapes.
Styles analyze(std::string_view text) {
    Styles styles;
    if (text.empty()) {
        styles.plain = false;
        styles.literal = false;
        return styles;
    }
    bool indicators = text.starts_with("---") || text.starts_with("...");
    bool special = false;
    bool edgeSpaceOrBreak = false;
    bool trailingSpace = false;
    bool breakThenSpace = false;
    bool spaceThenBreak = false;
    bool previousSpace = false;
    bool previousBreak = false;
    bool precededByBlank = true;

    for (std::size_t i = 0; i < text.size();) {
        std::size_t length;
        char32_t cp = decodeAt(text, i, length);
        bool last = i + length == text.size();
        bool followedByBlank = isBlankOrEnd(text, i + length);
        if (i == 0) {
            switch (cp) {
            case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*': case '!':
            case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
                indicators = true;
                break;
            case '?': case ':': case '-':
                if (followedByBlank) indicators = true;
                break;
            default: break;
            }
        } else if ((cp == ':' && followedByBlank) || (cp == '#' && precededByBlank)) {
            indicators = true;
        }
        if (cp == kInvalid || !isPrintable(cp)) special = true;
        if (cp == ' ') {
            if (i == 0 || last) edgeSpaceOrBreak = true;
            if (last) trailingSpace = true;
            if (previousBreak) breakThenSpace = true;
            previousSpace = true;
            previousBreak = false;
        } else if (cp == '\n') {
            if (i == 0 || last) edgeSpaceOrBreak = true;
            if (previousSpace) spaceThenBreak = true;
            styles.lineBreaks = true;
            previousSpace = false;
            previousBreak = true;
        } else {
            previousSpace = false;
            previousBreak = false;
        }
        precededByBlank = cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r';
        i += length;
    }

    if (edgeSpaceOrBreak || styles.lineBreaks || indicators) styles.plain = false;
    if (trailingSpace) styles.literal = false;
    if (breakThenSpace) styles.plain = styles.singleQuoted = false;
    if (spaceThenBreak || special) styles.plain = styles.singleQuoted = styles.literal = false;
    return styles;
}

// ---- Writing scalars --------------------------------------------------------

void appendHex(std::string& out, char prefix, char32_t cp, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '\\';
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

std::string doubleQuoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length;
        char32_t cp = decodeAt(text, i, length);
        if (cp == kInvalid) {
            // Not UTF-8: an escape would read back as a different code point,
            // so the byte travels unchanged and comes back unchanged.
            out += text[i];
        } else if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp != '\n' && isPrintable(cp)) {
            out.append(text.substr(i, length));
        } else {
            switch (cp) {
            case 0x00: out += "\\0"; break;
            case 0x07: out += "\\a"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0B: out += "\\v"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            case 0x1B: out += "\\e"; break;
            case 0x2028: out += "\\L"; break;
            case 0x2029: out += "\\P"; break;
            default:
                // \x85 rather than \N: some readers decode \N to a lone byte.
                if (cp <= 0xFF) {
                    appendHex(out, 'x', cp, 2);
                } else if (cp <= 0xFFFF) {
                    appendHex(out, 'u', cp, 4);
                } else {
                    appendHex(out, 'U', cp, 8);
                }
            }
        }
        i += length;
    }
    out += '"';
    return out;
}

std::string singleQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

// A multi-line text that a literal block can carry, and that needs no
// indentation indicator when none can be given.
bool fitsLiteral(std::string_view text, bool indicatorPossible) {
    if (text.find('\n') == std::string_view::npos) return false;
    if (!analyze(text).literal) return false;
    return indicatorPossible || (text.front() != ' ' && text.front() != '\n');
}

// The header after the indicator "|": an indentation indicator when the first
// line starts with a space or is empty (the reader could not detect the
// indentation), then the chomping indicator that keeps the final line breaks
// exactly: "-" for none, nothing for one, "+" for more.
std::string literalHeader(std::string_view text, int indicator) {
    std::string header = "|";
    if (text.front() == ' ' || text.front() == '\n') header += std::to_string(indicator);
    if (text.back() != '\n') {
        header += '-';
    } else if (text.size() == 1 || text[text.size() - 2] == '\n') {
        header += '+';
    }
    return header;
}

// The lines of a literal block at the column; empty lines carry no spaces.
void appendLiteralBody(std::string& out, std::string_view text, int column) {
    bool lineStart = true;
    for (char c : text) {
        if (c == '\n') {
            out += '\n';
            lineStart = true;
            continue;
        }
        if (lineStart) out.append(column, ' ');
        out += c;
        lineStart = false;
    }
    if (!lineStart) out += '\n';
}

// ---- The emitter ------------------------------------------------------------

// The column of a block nested under a mapping key: the next multiple of the
// indentation, so levels stay regular under the keys of sequence items too.
int nestedColumn(int keyColumn) { return (keyColumn / kIndent + 1) * kIndent; }

class Emitter {
public:
    std::string document(const YamlNode& node) {
        if (auto map = std::get_if<YamlMap>(&node.value); map && !map->empty()) {
            mapping(*map, 0, false);
        } else if (auto seq = std::get_if<YamlSeq>(&node.value); seq && !seq->empty()) {
            sequence(*seq, 0, false);
        } else if (auto text = std::get_if<std::string>(&node.value); text && fitsLiteral(*text, false)) {
            // A top-level block has no parent column for an indentation
            // indicator to count from; fitsLiteral only allows texts that need none.
            out_ += literalHeader(*text, 0) + '\n';
            appendLiteralBody(out_, *text, kIndent);
        } else {
            out_ += inlineForm(node) + '\n';
        }
        return std::move(out_);
    }

    std::string listItem(const YamlNode& item, int column) {
        sequenceItem(item, column, false);
        return std::move(out_);
    }

private:
    // Entries at the column; the first one continues the current line when
    // the mapping is the item of a sequence.
    void mapping(const YamlMap& map, int column, bool continuesLine) {
        for (const auto& entry : map) {
            if (!continuesLine) out_.append(column, ' ');
            continuesLine = false;
            out_ += entry.verbatimKey ? entry.first : yamlScalar(entry.first);
            out_ += ':';
            child(entry.second, column, nestedColumn(column), false);
        }
    }

    void sequence(const YamlSeq& seq, int column, bool continuesLine) {
        for (const auto& item : seq) {
            sequenceItem(item, column, continuesLine);
            continuesLine = false;
        }
    }

    void sequenceItem(const YamlNode& item, int column, bool continuesLine) {
        if (!continuesLine) out_.append(column, ' ');
        out_ += '-';
        child(item, column, column + 2, true);
    }

    // A value after "key:" or "-". Block collections under a key start on the
    // next line at innerColumn; under "- " they continue the line.
    void child(const YamlNode& node, int parentColumn, int innerColumn, bool underDash) {
        if (auto map = std::get_if<YamlMap>(&node.value); map && !map->empty()) {
            out_ += underDash ? " " : "\n";
            mapping(*map, innerColumn, underDash);
        } else if (auto seq = std::get_if<YamlSeq>(&node.value); seq && !seq->empty()) {
            out_ += underDash ? " " : "\n";
            sequence(*seq, innerColumn, underDash);
        } else if (auto text = std::get_if<std::string>(&node.value); text && fitsLiteral(*text, true)) {
            // The indentation indicator counts from the column of the
            // collection that holds the block.
            out_ += ' ' + literalHeader(*text, innerColumn - parentColumn) + '\n';
            appendLiteralBody(out_, *text, innerColumn);
        } else {
            out_ += ' ' + inlineForm(node) + '\n';
        }
    }

    static std::string inlineForm(const YamlNode& node) {
        struct Visitor {
            std::string operator()(std::monostate) const { return "null"; }
            std::string operator()(bool value) const { return value ? "true" : "false"; }
            std::string operator()(double value) const { return formatDouble(value); }
            std::string operator()(std::int64_t value) const { return std::to_string(value); }
            std::string operator()(std::uint64_t value) const { return std::to_string(value); }
            std::string operator()(const std::string& text) const { return yamlScalar(text); }
            std::string operator()(const YamlSeq&) const { return "[]"; }
            std::string operator()(const YamlMap&) const { return "{}"; }
            std::string operator()(const YamlVerbatim& scalar) const { return scalar.text; }
        };
        return std::visit(Visitor{}, node.value);
    }

    std::string out_;
};

// ---- Key order --------------------------------------------------------------

std::u32string codePoints(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length;
        char32_t cp = decodeAt(text, i, length);
        out += cp == kInvalid ? char32_t{0xFFFD} : cp;
        i += length;
    }
    return out;
}

bool isDigit(char32_t cp) { return cp >= '0' && cp <= '9'; }

// Letters: ASCII letters, and code points outside the ASCII range except the
// common blocks of controls, punctuation, symbols, marks and private use.
bool isLetter(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    struct Range {
        char32_t first, last;
    };
    static constexpr Range kNonLetters[] = {
        {0x80, 0xBF},     {0xD7, 0xD7},     {0xF7, 0xF7},     {0x300, 0x36F},     {0x2000, 0x2BFF},
        {0x3000, 0x303F}, {0xD800, 0xF8FF}, {0xFE00, 0xFE6F}, {0xFF00, 0xFF20},   {0xFFF0, 0xFFFF},
        {0x1F000, 0x1FAFF}, {0xE0000, 0x10FFFF},
    };
    for (auto range : kNonLetters) {
        if (cp >= range.first && cp <= range.last) return false;
    }
    return true;
}

// -1, 0 or 1 as the digit runs compare by numeric value.
int compareNumbers(std::u32string_view a, std::u32string_view b) {
    auto significant = [](std::u32string_view digits) {
        std::size_t zeros = 0;
        while (zeros < digits.size() && digits[zeros] == '0') ++zeros;
        return digits.substr(zeros);
    };
    a = significant(a);
    b = significant(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::string yamlScalar(std::string_view text) {
    if (readsAsOtherType(text)) return doubleQuoted(text);
    Styles styles = analyze(text);
    if (styles.plain) return std::string(text);
    if (styles.singleQuoted && !styles.lineBreaks) return singleQuoted(text);
    return doubleQuoted(text);
}

bool yamlPlainFits(std::string_view text) { return analyze(text).plain; }

std::string formatDouble(double value) {
    if (std::isnan(value)) return ".nan";
    if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";

    // The shortest round-trip digits, in scientific form: d[.ddd]e±XX.
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    std::string scientific(buffer.data(), end);
    std::string sign;
    if (scientific.front() == '-') {
        sign = "-";
        scientific.erase(0, 1);
    }
    std::size_t e = scientific.find('e');
    std::string digits = scientific.substr(0, e);
    if (digits.size() > 1) digits.erase(1, 1);  // drop the decimal point
    int exponent = std::stoi(scientific.substr(e + 1));

    if (value == 0) return sign + "0";
    if (exponent < -4 || exponent > 5) {
        std::string mantissa = digits.substr(0, 1);
        if (digits.size() > 1) mantissa += "." + digits.substr(1);
        std::string exponentDigits = std::to_string(std::abs(exponent));
        if (exponentDigits.size() < 2) exponentDigits.insert(0, "0");
        return sign + mantissa + "e" + (exponent < 0 ? "-" : "+") + exponentDigits;
    }
    if (exponent < 0) return sign + "0." + std::string(-exponent - 1, '0') + digits;
    std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) return sign + digits + std::string(integerDigits - digits.size(), '0');
    return sign + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

std::string emitYaml(const YamlNode& node) { return Emitter().document(node); }

void appendYamlListItem(std::string& out, const YamlNode& item, int column) {
    out += Emitter().listItem(item, column);
}

bool yamlKeyLess(std::string_view aText, std::string_view bText) {
    std::u32string a = codePoints(aText);
    std::u32string b = codePoints(bText);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] == b[i]) continue;
        bool aLetter = isLetter(a[i]);
        bool bLetter = isLetter(b[i]);
        if (aLetter && bLetter) return a[i] < b[i];
        if (aLetter || bLetter) {
            // Right after a digit the letter ends the run of digits sooner,
            // and the shorter run comes first; anywhere else the non-letter
            // comes first. (Non-letter first here too would make a cycle:
            // a2 < a10 < a1b < a2.)
            bool afterDigit = i > 0 && isDigit(a[i - 1]);
            return afterDigit ? aLetter : bLetter;
        }

        // A run of digits counts from where it starts, which may lie before
        // the difference (the common prefix), to its end in each key.
        std::size_t start = i;
        while (start > 0 && isDigit(a[start - 1])) --start;
        std::size_t aEnd = i;
        while (aEnd < a.size() && isDigit(a[aEnd])) ++aEnd;
        std::size_t bEnd = i;
        while (bEnd < b.size() && isDigit(b[bEnd])) ++bEnd;
        if (aEnd == i && bEnd == i) return a[i] < b[i];

        std::u32string_view aRun = std::u32string_view(a).substr(start, aEnd - start);
        std::u32string_view bRun = std::u32string_view(b).substr(start, bEnd - start);
        if (int c = compareNumbers(aRun, bRun); c != 0) return c < 0;
        if (aRun.size() != bRun.size()) return aRun.size() < bRun.size();
        return a[i] < b[i];
    }
    return a.size() < b.size();
}

}  // namespace zarn
