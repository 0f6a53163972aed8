// The option parser: named option sets with string, integer, boolean and custom
// options, Go-flag syntax and messages, parse failures returned as values, and
// the option listing used by every usage printer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zarn {

// What an option holds. Custom kinds (stringSlice, Metadata) implement it.
class FlagValue {
public:
    virtual ~FlagValue() = default;
    // Sets the value from its text. On failure the error's text is the reason
    // printed after "invalid value %q for flag -%s: ".
    virtual Err set(std::string_view text) = 0;
    // The text form, used for the default shown in the option listing.
    virtual std::string str() const = 0;
    // A boolean option takes no separate word.
    virtual bool isBoolFlag() const { return false; }
    // The type word of the listing: "string", "int", or "value" for other kinds.
    virtual std::string_view typeWord() const { return "value"; }
    // The text form of the kind's zero value; a default with this text is not listed.
    virtual std::string zeroText() const { return ""; }
    // Listed with (default %q) instead of (default %v).
    virtual bool quoteDefault() const { return false; }
};

// The repeatable text option: every occurrence appends; text form joined by ",".
class StringSlice : public FlagValue {
public:
    Err set(std::string_view text) override;
    std::string str() const override;
    const std::vector<std::string>& values() const { return values_; }

private:
    std::vector<std::string> values_;
};

// Parse failures are error values of kind Usage, shown in text as the line,
// a suggestion and the set's usage text; a help request is an error of kind
// Help that carries the usage text. The set itself writes nothing.
class FlagSet {
public:
    explicit FlagSet(std::string name);
    FlagSet(const FlagSet&) = delete;
    FlagSet& operator=(const FlagSet&) = delete;
    ~FlagSet();

    const std::string& name() const { return name_; }

    // The usage printer, for a parse error and a help request.
    void setUsage(std::function<void(std::ostream&)> usage) { usage_ = std::move(usage); }
    void usage(std::ostream& os) const;
    std::string usageText() const;

    // Registration. The target receives the default at once; the set keeps the
    // default's text for the listing.
    void stringVar(std::string& target, std::string name, std::string def, std::string usage);
    void intVar(std::int64_t& target, std::string name, std::int64_t def, std::string usage);
    void boolVar(bool& target, std::string name, bool def, std::string usage);
    // A custom value, not owned; its current text is the default.
    void var(FlagValue& value, std::string name, std::string usage);

    // Parses the words: a usage error (its text the parser's message), a help
    // request (kind Help, text "flag: help requested"), or none.
    Err parse(const std::vector<std::string>& words);
    // Set as soon as the help option is read, so the usage printer can tell.
    bool helpRequested() const { return helpRequested_; }
    bool parsed() const { return parsed_; }

    // Positional words left after the options.
    const std::vector<std::string>& args() const { return args_; }
    // How many of args() stood before a "--" (all of them when there was none).
    std::size_t argsBeforeEnd() const { return endOfOptions_ ? argsBeforeEnd_ : args_.size(); }

    // Options may follow positional words: parsing goes on to the end (or to
    // "--", after which every word is positional) and args() holds every
    // positional word in order.
    void setInterspersed(bool on) { interspersed_ = on; }
    // An option this set does not define is looked up in the other set and
    // set there (a group's options after its command word); not owned.
    void setFallback(FlagSet* other) { fallback_ = other; }
    // Further option names offered by the "did you mean" line after an
    // unknown option (the global ones, read elsewhere).
    void setOtherNames(std::vector<std::string> names) { otherNames_ = std::move(names); }

    // Whether the parsed words or setFromText set the option.
    bool isSet(std::string_view name) const;
    // Whether the parsed words set it (not the environment).
    bool isGiven(std::string_view name) const;
    bool has(std::string_view name) const;
    // Sets a defined option from a text as the parser would (counts as set).
    // The error's text is the bare reason ("parse error", "value out of range").
    Err setFromText(std::string_view name, std::string_view text);
    // Names of all defined options in byte order.
    std::vector<std::string> names() const;

    // The option listing, sorted by name.
    void printDefaults(std::ostream& os) const;

private:
    struct Flag;
    void addFlag(std::string name, std::string usage, FlagValue& value, std::unique_ptr<FlagValue> owned);
    Error failf(std::string message) const;
    Err parseOne(const std::vector<std::string>& words, std::size_t& i, bool& done);
    // The set that defines the option, this one or one down the fallbacks.
    FlagSet* owner(std::string_view name);
    const FlagSet* owner(std::string_view name) const;
    Error unknownOption(const std::string& name) const;
    // Whether the word names an option that a value may not be: one the set,
    // its fallbacks or the other names know, or the help option.
    bool namesKnownOption(std::string_view word) const;

    std::string name_;
    std::function<void(std::ostream&)> usage_;
    std::map<std::string, std::unique_ptr<Flag>, std::less<>> flags_;
    std::map<std::string, bool, std::less<>> actual_;  // true: set by the words
    std::vector<std::string> args_;
    bool parsed_ = false;
    bool helpRequested_ = false;
    bool interspersed_ = false;
    bool endOfOptions_ = false;
    std::size_t argsBeforeEnd_ = 0;
    FlagSet* fallback_ = nullptr;
    std::vector<std::string> otherNames_;
};

// Levenshtein distance of two words; any value above the limit is limit + 1.
std::size_t editDistance(std::string_view a, std::string_view b, std::size_t limit);

// The known name that an unknown option name most likely meant: a name of
// three or more letters within two edits of a known one, or a beginning of
// one; empty when none is close.
std::string closestOptionName(std::string_view name, const std::vector<std::string>& known);

// Parses the words with the set, then fills every option the words left unset
// from the environment variable PREFIX_NAME (upper case, "-", "." and "/" as "_").
Err fillUsingPrefix(FlagSet& set, const std::vector<std::string>& words, std::string_view prefix);

// The environment variable name of an option under a prefix.
std::string envVarName(std::string_view prefix, std::string_view option);

}  // namespace zarn
