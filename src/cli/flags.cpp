/*
 * Turns command-line words into typed variables and builds the usage and error texts that go with
 * them. Registering an option writes its default to the target and saves the default's text.
 * parse() then feeds the words to parseOne(), which finds the defining set along the fallback
 * chain, passes the text to the option's FlagValue and marks it in actual_. Failures come back as
 * error values that carry their printable text. fillUsingPrefix() relies on those marks, so it
 * parses before it reads the environment.
 */
#include "cli/flags.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <utility>

#include "core/text.h"
#include "platform/environment.h"

namespace zarn {

namespace {

const char* const kParseError = "parse error";
const char* const kRangeError = "value out of range";

char lower(char c) { return static_cast<char>(c | 0x20); }

bool isDecimal(char c) { return c >= '0' && c <= '9'; }

// Underscores may only separate digits, or follow a base prefix; never lead,
// trail or come in pairs. The text is the number without its sign.
bool underscoresOk(std::string_view s) {
    char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
    std::size_t i = 0;
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' &&
        (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        // The prefix counts as a digit, which lets an underscore follow it: "0x_1F" passes, while
        // "_1F" fails at its first character.
        i = 2;
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (isDecimal(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    return saw != '_';
}

// The magnitude of an unsigned number written with an optional base prefix
// (0x, 0o, 0b or a leading 0 for octal). An overflow is reported as soon as it
// happens, before any later bad digit, as the reference parser does.
Result<std::uint64_t> parseMagnitude(std::string_view s) {
    if (s.empty()) return Error(kParseError);
    const std::string_view whole = s;
    unsigned base = 10;
    // A prefix counts only with something after it. "0x" alone takes the octal branch, loses its 0
    // and fails on 'x', whose digit value 33 is not below 8. A plain "0" becomes empty there,
    // skips the loop and yields 0.
    if (s[0] == '0') {
        if (s.size() >= 3 && lower(s[1]) == 'b') {
            base = 2;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'o') {
            base = 8;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'x') {
            base = 16;
            s.remove_prefix(2);
        } else {
            base = 8;
            s.remove_prefix(1);
        }
    }
    // The smallest n for which n * base no longer fits. In base 10 it is 1844674407370955162, and
    // ten times that just passes the maximum of 18446744073709551615.
    const std::uint64_t cutoff = UINT64_MAX / base + 1;
    bool underscores = false;
    std::uint64_t n = 0;
    for (char c : s) {
        unsigned digit;
        if (c == '_') {
            underscores = true;
            continue;
        } else if (isDecimal(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            digit = static_cast<unsigned>(lower(c) - 'a' + 10);
        } else {
            return Error(kParseError);
        }
        if (digit >= base) return Error(kParseError);
        if (n >= cutoff) return Error(kRangeError);
        n *= base;
        // The product fitted, but the sum can still wrap: 18446744073709551610 + 5 is the maximum,
        // while + 6 gives 0, which is below n.
        std::uint64_t next = n + digit;
        if (next < n) return Error(kRangeError);
        n = next;
    }
    // Underscores separate digits only in a number written with a prefix.
    if (underscores && (base == 10 || !underscoresOk(whole))) return Error(kParseError);
    return n;
}

Result<std::int64_t> parseInt64(std::string_view text) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    auto magnitude = parseMagnitude(s);
    if (!magnitude) return magnitude.error();
    const std::uint64_t limit = std::uint64_t{1} << 63;
    // The negative side reaches one further: 9223372036854775808 is out of range by itself but
    // valid after a minus sign.
    if (!negative && *magnitude >= limit) return Error(kRangeError);
    if (negative && *magnitude > limit) return Error(kRangeError);
    // Two's complement negation also covers the most negative value.
    return negative ? static_cast<std::int64_t>(~*magnitude + 1) : static_cast<std::int64_t>(*magnitude);
}

class StringValue : public FlagValue {
public:
    explicit StringValue(std::string& target) : target_(target) {}
    Err set(std::string_view text) override {
        target_ = std::string(text);
        return {};
    }
    std::string str() const override { return target_; }
    std::string_view typeWord() const override { return "string"; }
    bool quoteDefault() const override { return true; }

private:
    std::string& target_;
};

// Takes the syntax of parseInt64(), so "0x10" sets 16 and "010" sets 8. A text that fails to parse
// leaves the target as it was.
class IntValue : public FlagValue {
public:
    explicit IntValue(std::int64_t& target) : target_(target) {}
    Err set(std::string_view text) override {
        auto v = parseInt64(text);
        if (!v) return v.error();
        target_ = *v;
        return {};
    }
    std::string str() const override { return std::to_string(target_); }
    std::string_view typeWord() const override { return "int"; }
    std::string zeroText() const override { return "0"; }

private:
    std::int64_t& target_;
};

class BoolValue : public FlagValue {
public:
    explicit BoolValue(bool& target) : target_(target) {}
    Err set(std::string_view text) override {
        auto v = parseBool(text);
        if (!v) return v.error();
        target_ = *v;
        return {};
    }
    std::string str() const override { return target_ ? "true" : "false"; }
    bool isBoolFlag() const override { return true; }
    std::string zeroText() const override { return "false"; }

private:
    bool& target_;
};

// The type word of the listing and the help text to print: a back-quoted word
// in the help text names the value (and loses its quotes); otherwise the
// kind's own word, none for booleans.
std::pair<std::string, std::string> unquoteUsage(const FlagValue& value, const std::string& help) {
    // Only the first pair of back quotes counts, and one without a partner stays in the text. This
    // comes before the boolean check, so a boolean can name its value too.
    auto open = help.find('`');
    if (open != std::string::npos) {
        auto close = help.find('`', open + 1);
        if (close != std::string::npos) {
            std::string word = help.substr(open + 1, close - open - 1);
            return {word, help.substr(0, open) + word + help.substr(close + 1)};
        }
    }
    if (value.isBoolFlag()) return {"", help};
    return {std::string(value.typeWord()), help};
}

std::string indentLines(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += "    \t";
    }
    return out;
}

bool isHelpOption(std::string_view word) {
    return word == "-h" || word == "--h" || word == "-help" || word == "--help";
}

}  // namespace

Err StringSlice::set(std::string_view text) {
    values_.emplace_back(text);
    return {};
}

std::string StringSlice::str() const {
    std::string out;
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (i > 0) out += ',';
        out += values_[i];
    }
    return out;
}

// value points at owned or, for var(), at the caller's object, which must then outlive its use by
// the set. defValue is a snapshot from registration, so later set() calls do not change the listed
// default.
struct FlagSet::Flag {
    std::string name;
    std::string usage;
    std::string defValue;
    FlagValue* value = nullptr;
    std::unique_ptr<FlagValue> owned;  // the built-in kinds
};

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

FlagSet::~FlagSet() = default;

void FlagSet::usage(std::ostream& os) const {
    if (usage_) {
        usage_(os);
        return;
    }
    if (name_.empty()) {
        os << "Usage:\n";
    } else {
        os << "Usage of " << name_ << ":\n";
    }
    printDefaults(os);
}

std::string FlagSet::usageText() const {
    std::ostringstream text;
    usage(text);
    return text.str();
}

// The target gets its default first because addFlag() reads the default's text back through the
// value. Moving the unique_ptr does not relocate the object, so ref stays valid. intVar() and
// boolVar() follow the same steps.
void FlagSet::stringVar(std::string& target, std::string name, std::string def, std::string usage) {
    target = std::move(def);
    auto value = std::make_unique<StringValue>(target);
    FlagValue& ref = *value;
    addFlag(std::move(name), std::move(usage), ref, std::move(value));
}

void FlagSet::intVar(std::int64_t& target, std::string name, std::int64_t def, std::string usage) {
    target = def;
    auto value = std::make_unique<IntValue>(target);
    FlagValue& ref = *value;
    addFlag(std::move(name), std::move(usage), ref, std::move(value));
}

void FlagSet::boolVar(bool& target, std::string name, bool def, std::string usage) {
    target = def;
    auto value = std::make_unique<BoolValue>(target);
    FlagValue& ref = *value;
    addFlag(std::move(name), std::move(usage), ref, std::move(value));
}

void FlagSet::var(FlagValue& value, std::string name, std::string usage) {
    addFlag(std::move(name), std::move(usage), value, nullptr);
}

// Duplicates are checked in this set alone. A fallback may define the same name, and owner() then
// picks the nearer one.
void FlagSet::addFlag(std::string name, std::string usage, FlagValue& value,
                      std::unique_ptr<FlagValue> owned) {
    if (flags_.count(name) != 0) {
        // Registering a name twice is a programming error, never a user's.
        std::cerr << name_ << " flag redefined: " << name << std::endl;
        std::abort();
    }
    auto flag = std::make_unique<Flag>();
    flag->name = name;
    flag->usage = std::move(usage);
    flag->value = &value;
    flag->defValue = value.str();
    flag->owned = std::move(owned);
    flags_.emplace(std::move(name), std::move(flag));
}

// The error keeps the message as given, while the printed form is escaped and followed by the
// usage text. shown must be built before message is moved.
Error FlagSet::failf(std::string message) const {
    std::string shown = escapeControls(message) + '\n' + usageText();
    return Error(std::move(message), ErrorKind::Usage).thenPrint(std::move(shown));
}

// Alternates between runs of options and single positional words. With interspersing on and an
// integer option n, {"a", "-n", "3", "--", "b"} stores a, sets n to 3, stops at "--" and appends
// b. With it off, the first positional word ends option reading. Marks in actual_ from an earlier
// call remain.
Err FlagSet::parse(const std::vector<std::string>& words) {
    parsed_ = true;
    helpRequested_ = false;
    endOfOptions_ = false;
    args_.clear();
    std::size_t i = 0;
    Err err;
    for (;;) {
        bool done = false;
        while (!done && !err) err = parseOne(words, i, done);
        // After "--" (consumed by parseOne) every word is positional.
        if (err || !interspersed_ || i >= words.size() || endOfOptions_) break;
        args_.push_back(words[i++]);  // a positional word; options may follow it
    }
    // Counted before the remaining words are appended, so that it covers only those ahead of "--";
    // 1 in the example above.
    argsBeforeEnd_ = args_.size();
    args_.insert(args_.end(), words.begin() + static_cast<std::ptrdiff_t>(std::min(i, words.size())), words.end());
    return err;
}

// The nearest definition wins. The fallback chain must end in null, as a cycle would make the
// search for an unknown name run forever.
FlagSet* FlagSet::owner(std::string_view name) {
    for (FlagSet* set = this; set; set = set->fallback_)
        if (set->flags_.count(name) != 0) return set;
    return nullptr;
}

const FlagSet* FlagSet::owner(std::string_view name) const { return const_cast<FlagSet*>(this)->owner(name); }

// Other names come first, then this set, then its fallbacks. closestOptionName() keeps the
// earliest of equally close names, so this order settles ties.
Error FlagSet::unknownOption(const std::string& name) const {
    std::string message = "flag provided but not defined: -" + clipWord(name);
    std::string shown = escapeControls(message) + '\n';
    std::vector<std::string> known = otherNames_;
    for (const FlagSet* set = this; set; set = set->fallback_)
        for (const auto& entry : set->flags_) known.push_back(entry.first);
    std::string suggestion = closestOptionName(name, known);
    if (!suggestion.empty()) shown += "did you mean \"-" + suggestion + "\"?\n";
    shown += usageText();
    return Error(std::move(message), ErrorKind::Usage).thenPrint(std::move(shown));
}

// Tells parseOne() which words it may not take as a value. Dashes and everything from '=' on are
// cut before the lookup. An unknown name gives false, so "-count -5" passes -5 as the value if no
// option is called 5.
bool FlagSet::namesKnownOption(std::string_view word) const {
    if (word == "--") return true;
    if (word.size() < 2 || word[0] != '-') return false;
    word.remove_prefix(word.starts_with("--") ? 2 : 1);
    word = word.substr(0, word.find('='));
    if (word.empty()) return false;
    if (word == "h" || word == "help" || owner(word)) return true;
    return std::find(otherNames_.begin(), otherNames_.end(), word) != otherNames_.end();
}

// Reads at most one option and moves i past the words it used. done ends the run of options
// without an error; a positional word stays at i for parse() to store.
Err FlagSet::parseOne(const std::vector<std::string>& words, std::size_t& i, bool& done) {
    if (i >= words.size()) {
        done = true;
        return {};
    }
    const std::string& word = words[i];
    if (word.size() < 2 || word[0] != '-') {
        done = true;  // a positional word, or a lone "-"
        return {};
    }
    std::size_t dashes = 1;
    if (word[1] == '-') {
        dashes = 2;
        if (word.size() == 2) {  // "--" ends the options and is consumed
            ++i;
            endOfOptions_ = true;
            done = true;
            return {};
        }
    }
    std::string name = word.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failf("bad flag syntax: " + word);
    ++i;

    bool hasValue = false;
    std::string value;
    // The first '=' splits name and value, so "-filter=a=b" gives a=b. "-name=" has a value, the
    // empty text, and leaves the next word alone.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
        value = name.substr(eq + 1);
        hasValue = true;
        name.resize(eq);
    }

    FlagSet* set = owner(name);
    if (!set) {
        // Reached only when no set defines the name, so a set can have its own h or help option.
        if (name == "help" || name == "h") {
            // Set before usageText() runs, so a custom printer already sees it through
            // helpRequested().
            helpRequested_ = true;
            return Error("flag: help requested", ErrorKind::Help).thenPrint(usageText());
        }
        return unknownOption(name);
    }
    FlagValue& target = *set->flags_.find(name)->second->value;

    // A boolean never takes the next word: "-v false" turns v on and leaves false unread. Turning
    // it off needs "-v=false".
    if (target.isBoolFlag()) {
        if (hasValue) {
            if (Err e = target.set(value))
                return failf("invalid boolean value " + quote(clipWord(value)) + " for -" + name + ": " + e->text());
        } else if (Err e = target.set("true")) {
            return failf("invalid boolean flag " + name + ": " + e->text());
        }
    } else {
        // The next word is the value unless it is an option of its own:
        // "-project -dry-run" lacks the project (give "-project=-dry-run").
        if (!hasValue && i < words.size() && !namesKnownOption(words[i])) {
            value = words[i++];
            hasValue = true;
        }
        // "-project -h" asks for help rather than for a project.
        if (!hasValue && i < words.size() && isHelpOption(words[i])) {
            helpRequested_ = true;
            return Error("flag: help requested", ErrorKind::Help).thenPrint(usageText());
        }
        if (!hasValue) return failf("flag needs an argument: -" + name);
        if (Err e = target.set(value))
            return failf("invalid value " + quote(clipWord(value)) + " for flag -" + name + ": " + e->text());
    }
    // The mark goes to the defining set, which may be a fallback, and isSet() must be asked there.
    // Assigning true also replaces a false left by setFromText().
    set->actual_[name] = true;
    return {};
}

bool FlagSet::isSet(std::string_view name) const { return actual_.find(name) != actual_.end(); }

bool FlagSet::isGiven(std::string_view name) const {
    auto it = actual_.find(name);
    return it != actual_.end() && it->second;
}

bool FlagSet::has(std::string_view name) const { return flags_.find(name) != flags_.end(); }

// Looks in this set only, not in its fallbacks. try_emplace keeps a true stored by parseOne(), so
// an option given in the words still counts as given after this call.
Err FlagSet::setFromText(std::string_view name, std::string_view text) {
    auto it = flags_.find(name);
    if (it == flags_.end()) return Error("no such flag -" + std::string(name));
    ZARN_TRY(it->second->value->set(text));
    actual_.try_emplace(std::string(name), false);
    return {};
}

std::vector<std::string> FlagSet::names() const {
    std::vector<std::string> out;
    out.reserve(flags_.size());
    for (const auto& entry : flags_) out.push_back(entry.first);
    return out;
}

// Shows the default saved at registration, not the current value, and omits it when it equals the
// kind's zero text: an integer default of 0 is left out, 5 is listed.
void FlagSet::printDefaults(std::ostream& os) const {
    for (const auto& [name, flag] : flags_) {
        const FlagValue& value = *flag->value;
        auto [typeWord, help] = unquoteUsage(value, flag->usage);
        // Two spaces, the dash and a one-letter name make the 4 characters tested below; a type
        // word makes the line longer.
        std::string line = "  -" + name;
        if (!typeWord.empty()) line += " " + typeWord;
        // A one-letter boolean keeps its help on the same line.
        line += line.size() <= 4 ? "\t" : "\n    \t";
        line += indentLines(help);
        if (flag->defValue != value.zeroText()) {
            line += " (default " + (value.quoteDefault() ? quote(flag->defValue) : flag->defValue) + ")";
        }
        os << line << '\n';
    }
}

// Parsing first lets isSet() show what is still open, which gives the words precedence over the
// environment. Options of a fallback set are not visited, and those filled before a failure keep
// their new values.
Err fillUsingPrefix(FlagSet& set, const std::vector<std::string>& words, std::string_view prefix) {
    ZARN_TRY(set.parse(words));
    // Names are visited in byte order; the first failure stops the visit.
    for (const std::string& name : set.names()) {
        if (set.isSet(name)) continue;
        std::string variable = envVarName(prefix, name);
        std::string text = environmentVariable(variable.c_str());
        // An empty variable counts as absent, so the environment cannot set an option to the empty
        // text.
        if (text.empty()) continue;
        if (Err e = set.setFromText(name, text)) {
            return e->wrap("error setting flag " + quote(name) + " from env var " + quote(variable))
                .wrap("error parsing env vars");
        }
    }
    return {};
}

// Keeps one row of the distance table: after pass i, row[j] is the cost of turning the first i
// letters of a into the first j of b. One edit changes the length by at most one, hence the early
// length check.
std::size_t editDistance(std::string_view a, std::string_view b, std::size_t limit) {
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        std::size_t best = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before row[j] is overwritten, because the next column needs the previous
            // pass's value as its diagonal.
            std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
            best = std::min(best, row[j]);
        }
        // The smallest entry of a row never drops in a later pass, so the final cell is bound to
        // exceed the limit too.
        if (best > limit) return limit + 1;
    }
    return row[b.size()];
}

// Edits are tried before beginnings. "porject" is two replacements away from "project"; "proj" is
// three letters short, over the limit, and finds it by its beginning. Two edits would reach almost
// any very short name, so those get no suggestion.
std::string closestOptionName(std::string_view name, const std::vector<std::string>& known) {
    constexpr std::size_t kMinLetters = 3;
    constexpr std::size_t kMaxEdits = 2;
    if (name.size() < kMinLetters) return {};
    std::string best;
    // Starting at 3 admits distances 0 to 2, and the strict comparison below keeps the first of
    // equally close names.
    std::size_t bestDistance = kMaxEdits + 1;
    for (const std::string& candidate : known) {
        std::size_t distance = editDistance(name, candidate, kMaxEdits);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    if (!best.empty()) return best;
    for (const std::string& candidate : known)
        if (candidate.starts_with(name)) return candidate;
    return {};
}

// "zarn" and "dry-run" give ZARN_DRY_RUN. Separators are replaced in the option part only, and an
// empty prefix adds no leading underscore. Options a-b and a.b would share one variable.
std::string envVarName(std::string_view prefix, std::string_view option) {
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    std::string out;
    for (char c : prefix) out += upper(c);
    if (!out.empty()) out += '_';
    for (char c : option) out += (c == '-' || c == '.' || c == '/') ? '_' : upper(c);
    return out;
}

}  // namespace zarn
