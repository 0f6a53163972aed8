/*
 * Turns tables of option declarations into registered flags and gives typed access to the results
 * by name. registerOn() creates one slot per declaration and binds it to the FlagSet, parsing
 * writes into the slots, and the accessors read them back through slot(). Registration therefore
 * has to come before parsing, and parsing before values other than defaults can be read. The free
 * functions describe a declaration's type and default as text without needing a set.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "config/config.h"
#include "core/text.h"
#include "cli/flags_duration.h"
#include "render/json_text.h"

namespace zarn {
namespace {

// Reads plain decimal only, unlike the parser for user input. An empty or non-numeric default
// gives 0, because from_chars leaves value untouched when nothing matches.
std::int64_t declaredNumber(const OptionDecl& option) {
    std::int64_t value = 0;
    std::from_chars(option.def.data(), option.def.data() + option.def.size(), value);
    return value;
}

std::chrono::nanoseconds declaredDuration(const OptionDecl& option) {
    return parseDuration(option.def).value_or(std::chrono::nanoseconds{});
}

std::string contextValue(ContextDefault from, const ContextConfig& context) {
    switch (from) {
        case ContextDefault::None: break;
        case ContextDefault::Project: return context.projectId;
        case ContextDefault::DataCenter: return context.dataCenterId;
        case ContextDefault::BillingAccount: return context.billingAccountId;
    }
    return {};
}

// Asking for an undeclared option is a programming error, so the process stops. The name is
// printed with a length because a string_view need not end in a null character.
[[noreturn]] void undeclared(std::string_view name) {
    std::fprintf(stderr, "zarnctl: option -%.*s is read but not declared as that kind\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
}

}  // namespace

// Agrees with typeWord() of the values that registerOn() creates itself; a Switch has no word,
// just as in the flag listing.
std::string_view optionTypeWord(const OptionDecl& option) {
    switch (option.type) {
        case OptionType::Text: return "string";
        case OptionType::Integer: return "int";
        case OptionType::Switch: return "";
        case OptionType::Duration: return "duration";
        case OptionType::TextList:
        case OptionType::Custom: break;
    }
    return "value";
}

// Integer 0 gives an empty text, meaning no default to show. Durations are put in canonical form,
// so "5m" becomes "5m0s". Defaults taken from a context are not resolved here.
std::string optionDefaultText(const OptionDecl& option) {
    switch (option.type) {
        case OptionType::Integer: return declaredNumber(option) == 0 ? "" : std::to_string(declaredNumber(option));
        case OptionType::Duration: return option.def.empty() ? "" : formatDuration(declaredDuration(option));
        default: return std::string(option.def);
    }
}

std::string_view contextDefaultText(ContextDefault from) {
    switch (from) {
        case ContextDefault::None: break;
        case ContextDefault::Project: return "the current context's project";
        case ContextDefault::DataCenter: return "the current context's data center";
        case ContextDefault::BillingAccount: return "the current context's billing account";
    }
    return {};
}

// The set keeps references into each slot, so slots must not move as more are added and must
// outlive the set's use of them. Each slot also points at its declaration, which has to stay alive
// as well.
void OptionValues::registerOn(FlagSet& set, Options options, const ContextConfig* context) {
    for (const OptionDecl& option : options) {
        Slot& slot = slots_.emplace_back(Slot{&option, {}, 0, false, nullptr});
        std::string name(option.name), help(option.help);
        switch (option.type) {
            case OptionType::Text: {
                // With a context at hand its value is used even if empty; the declared default
                // applies only without a context or a context source.
                std::string def = option.fromContext != ContextDefault::None && context
                                      ? contextValue(option.fromContext, *context)
                                      : std::string(option.def);
                set.stringVar(slot.text, name, def, help);
                break;
            }
            case OptionType::Integer: set.intVar(slot.number, name, declaredNumber(option), help); break;
            case OptionType::Switch: set.boolVar(slot.on, name, option.def == "true", help); break;
            case OptionType::TextList: slot.value = std::make_unique<StringSlice>(); break;
            case OptionType::Duration: slot.value = std::make_unique<DurationValue>(declaredDuration(option)); break;
            case OptionType::Custom: slot.value = option.make(); break;
        }
        // Text, Integer and Switch are already registered and leave value null. The others are
        // registered here, after construction, because var() takes their current text as the
        // default.
        if (slot.value) set.var(*slot.value, name, help);
    }
}

// Matching the type as well as the name is what makes the static_casts in texts() and duration()
// valid: registerOn() gives those types a StringSlice and a DurationValue.
const OptionValues::Slot& OptionValues::slot(std::string_view name, OptionType type) const {
    for (const Slot& slot : slots_)
        if (slot.decl->name == name && slot.decl->type == type) return slot;
    undeclared(name);
}

const std::string& OptionValues::text(std::string_view name) const { return slot(name, OptionType::Text).text; }

std::int64_t OptionValues::number(std::string_view name) const { return slot(name, OptionType::Integer).number; }

bool OptionValues::on(std::string_view name) const { return slot(name, OptionType::Switch).on; }

const std::vector<std::string>& OptionValues::texts(std::string_view name) const {
    return static_cast<const StringSlice&>(*slot(name, OptionType::TextList).value).values();
}

std::chrono::nanoseconds OptionValues::duration(std::string_view name) const {
    return static_cast<const DurationValue&>(*slot(name, OptionType::Duration).value).get();
}

const FlagValue& OptionValues::custom(std::string_view name) const { return *slot(name, OptionType::Custom).value; }

// Checks the current values, defaults included, and reports the first bad one in registration
// order.
Err OptionValues::refuseInvalidText() const {
    constexpr std::string_view kPaths[] = {"file", "start-script-file", "authorized-ssh-keys", "identity",
                                           "key-command"};
    for (const Slot& slot : slots_) {
        const OptionDecl& decl = *slot.decl;
        // These options are skipped by name; a POSIX file name may hold bytes that are not UTF-8.
        if (std::find(std::begin(kPaths), std::end(kPaths), decl.name) != std::end(kPaths)) continue;
        std::vector<std::string> single;
        if (decl.type == OptionType::Text) single.push_back(slot.text);
        // A Text value is wrapped in a one-element list to share the loop. For the remaining types
        // single stays empty, so they pass unchecked.
        const auto& values = decl.type == OptionType::TextList ? texts(decl.name) : single;
        for (const auto& value : values) {
            if (isValidUtf8(value)) continue;
            // Appended, not prepended: g++ 12 warns falsely on "-" + std::string.
            return Error(std::string("-").append(decl.name) + " is not valid UTF-8: " + quote(clipWord(value)),
                         ErrorKind::Usage);
        }
    }
    return {};
}

}  // namespace zarn
