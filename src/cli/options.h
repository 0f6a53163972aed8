// Command options as declarations. A command's table entry lists its options
// (name, kind, default, help, what a value names); the same declaration
// registers them on the command's option set, so the usage listing, shell
// completion and the manual page all read one source.
#pragma once

#include <array>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"

namespace zarn {

struct ContextConfig;

// What a positional word or an option's value names; completion offers the
// live identifiers of the kinds that have them.
enum class ArgKind {
    Text,             // free text: the name of something new, an e-mail address
    File,             // a file name
    VmId,
    DiskId,
    ImageId,          // a private image of the project
    BootImageId,      // a public image or a private one of the project
    MachineType,      // a machine type of the market
    RegionId,
    SnapshotId,
    NetworkId,
    SecurityGroupId,
    RuleId,
    SshKeyId,
    ProjectId,
    ApiKeyId,
    DataCenterId,
    UserId,
    AccessKey,
    ContextName,
    BillingAccountId,
    ResourceWord,     // one of the words in a positional's `choices`
    PassedOn,         // the words after "--", handed on to another program
    OutputFormat,     // yaml, json or table
    ColumnList,       // table columns, comma-separated
};

enum class OptionType {
    Text,      // "string"
    Integer,   // "int"
    Switch,    // a boolean, given alone
    TextList,  // repeatable; every occurrence appends
    Duration,  // "5m", "90s"
    Custom,    // a value kind of its own, made by `make`
};

// An option whose default is a value of the current context.
enum class ContextDefault { None, Project, DataCenter, BillingAccount };

struct OptionDecl {
    std::string_view name;  // without the dash
    OptionType type = OptionType::Text;
    std::string_view help = {};
    std::string_view def = {};  // the default as text ("10", "small", "5m"); empty: the kind's zero
    ContextDefault fromContext = ContextDefault::None;
    ArgKind values = ArgKind::Text;
    std::unique_ptr<FlagValue> (*make)() = nullptr;  // Custom only
};

using Options = std::span<const OptionDecl>;

constexpr OptionDecl textOption(std::string_view name, std::string_view help, std::string_view def = {},
                                ArgKind values = ArgKind::Text) {
    return {name, OptionType::Text, help, def, ContextDefault::None, values};
}
constexpr OptionDecl intOption(std::string_view name, std::string_view help, std::string_view def = {}) {
    return {name, OptionType::Integer, help, def};
}
constexpr OptionDecl switchOption(std::string_view name, std::string_view help) {
    return {name, OptionType::Switch, help};
}
// A text option whose default is the context's value.
constexpr OptionDecl contextOption(std::string_view name, std::string_view help, ContextDefault from,
                                   ArgKind values) {
    return {name, OptionType::Text, help, {}, from, values};
}

// -dry-run, taken by every command that changes something.
inline constexpr OptionDecl kDryRunOption{"dry-run", OptionType::Switch,
                                         "print the requests that would change something, and send none"};

// The options of a command that changes something: the declared ones and -dry-run.
template <std::size_t N>
constexpr std::array<OptionDecl, N + 1> withDryRun(const OptionDecl (&options)[N]) {
    std::array<OptionDecl, N + 1> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = options[i];
    out[N] = kDryRunOption;
    return out;
}
// In a command table: kChanging<kProjectOnly>; kDryRunOnly for a command without options.
template <const auto& kOptions>
inline constexpr auto kChanging = withDryRun(kOptions);
inline constexpr OptionDecl kDryRunOnly[] = {kDryRunOption};

// The words the listing and the manual page show for an option's kind:
// "string", "int", "duration", "value"; empty for a switch.
std::string_view optionTypeWord(const OptionDecl& option);
// The default as the listing shows it, without a context (empty: none shown).
std::string optionDefaultText(const OptionDecl& option);
// "the current context's project" for a context default, else empty.
std::string_view contextDefaultText(ContextDefault from);

// The values of one option set's declared options, registered on the set.
class OptionValues {
public:
    // Registers every option on the set; a context default comes from `context`
    // (none when it is null).
    void registerOn(FlagSet& set, Options options, const ContextConfig* context);

    // The value of a declared option of that kind. Asking for an option that
    // was not declared, or as another kind, is a fault of the program: it ends
    // with a message naming the option.
    const std::string& text(std::string_view name) const;
    std::int64_t number(std::string_view name) const;
    bool on(std::string_view name) const;
    const std::vector<std::string>& texts(std::string_view name) const;
    std::chrono::nanoseconds duration(std::string_view name) const;
    const FlagValue& custom(std::string_view name) const;

    // Text that a request or the file would carry must be UTF-8: the first
    // value of a text option (or of a list's occurrences) that is not is a
    // usage error, `-%s is not valid UTF-8: %s` (the option and the value as
    // quote() shows it, cut as clipWord cuts). Options that name a file or a
    // program are left out: a path may hold any bytes.
    Err refuseInvalidText() const;

private:
    struct Slot {
        const OptionDecl* decl;
        std::string text;
        std::int64_t number = 0;
        bool on = false;
        std::unique_ptr<FlagValue> value;  // TextList, Duration, Custom
    };
    const Slot& slot(std::string_view name, OptionType type) const;

    std::deque<Slot> slots_;  // a deque: the set holds pointers into the slots
};

}  // namespace zarn
