// The machinery every group shares: the group option set, the command word or
// the default command, the command's option set, positional words, and the
// answer to an unrecognised command word. Each group declares its commands as
// a table of (word, handler, positional words, options, help line) over a
// group state of its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "cli/run.h"
#include "cli/flags.h"
#include "cli/options.h"

namespace zarn {

// One positional word a command reads, as its usage names it ("VM ID").
struct Positional {
    std::string_view name;
    ArgKind kind = ArgKind::Text;
    bool optional = false;
    // For ResourceWord: the accepted words, "|"-separated; when the word is
    // absent, the command reads one word fewer (see parseAfterFirst).
    std::string_view choices = {};
};

// The positional words of a command, in order; an entry without a name is unused.
using Positionals = std::array<Positional, 2>;

// The table's spelling: reads({"VM ID", ArgKind::VmId}).
constexpr Positionals reads(Positional first, Positional second = {}) { return {first, second}; }

// How many positional words the declaration reads at most.
std::size_t positionalCount(const Positionals& positionals);

// A usage error (no usage text) when words are left beyond the first
// `reads`: `unexpected argument "%s"`.
Err refuseLeftoverWords(const std::vector<std::string>& args, std::size_t reads);

// One command being run: its option set (named after the command, usage
// printer = the group's usage in command form) with the command's declared
// options registered on it, and its words. Options may stand before, among
// and after the positional words; the group's own options are accepted among
// them too. The group runner parses them before the handler runs.
class CommandCall {
public:
    CommandCall(ZarnCtl& app, std::string word, std::vector<std::string> words, const Positionals& positionals,
                Options options, std::function<void(std::ostream&, const FlagSet*)> usage,
                FlagSet* groupFlags = nullptr, const OptionValues* groupValues = nullptr);

    ZarnCtl& app;
    const std::string word;  // the command word as typed
    FlagSet flags;
    const FlagSet* const groupFlags;        // the group's option set, already parsed (may be null)
    const OptionValues* const groupValues;  // the values of the group's options (may be null)

    // Parses the words after the command word, refuses words beyond those the
    // command declares, and starts the dry run when it is asked for.
    Err parse();
    // The positional words (before the "--" of a command that passes words on).
    const std::vector<std::string>& args() const { return passesOn_ ? beforeEnd_ : flags.args(); }
    // The words after "--" of a command whose last positional is ArgKind::PassedOn.
    const std::vector<std::string>& passedOn() const { return passedOn_; }
    // The positional words after a leading resource word (see Positional::choices).
    std::vector<std::string> afterFirst() const {
        return args().empty() ? args() : std::vector<std::string>(args().begin() + 1, args().end());
    }

    // The values of the command's declared options (see OptionValues).
    const std::string& text(std::string_view name) const { return options_.text(name); }
    std::int64_t number(std::string_view name) const { return options_.number(name); }
    bool on(std::string_view name) const { return options_.on(name); }
    const std::vector<std::string>& texts(std::string_view name) const { return options_.texts(name); }
    std::chrono::nanoseconds duration(std::string_view name) const { return options_.duration(name); }
    template <class Value>
    const Value& custom(std::string_view name) const {
        return static_cast<const Value&>(options_.custom(name));
    }

private:
    // Starts the dry run when the command takes -dry-run and it was given.
    void startDryRunIfAsked();
    // Two options given together that exclude each other (-all with -page-number).
    Err refuseExclusiveOptions() const;
    // A positional word or an option value that is not UTF-8.
    Err refuseInvalidText(const std::vector<std::string>& args) const;

    std::vector<std::string> words_;
    bool passesOn_ = false;
    std::vector<std::string> beforeEnd_;
    std::vector<std::string> passedOn_;
    const Positionals& positionals_;
    OptionValues options_;
    bool takesDryRun_ = false;
};

// Whether a command has a line in its group's usage; an unlisted one is
// accepted all the same, and the manual page lists it with its help.
enum class Listing { Listed, Unlisted };

// What a command of a group that calls the service stands on: the file, the
// context and a key at hand, checked after the command line and before the
// command's own checks; or the file alone, for a command that answers without
// a context or a key.
enum class StandsOn { Service, Nothing };

// One line of a table: the command word, its handler, the positional words it
// reads after its options, its options, and its help line.
template <class State>
struct Command {
    std::string_view word;
    Err (*run)(CommandCall& call, State& state);
    Positionals positionals = {};
    Options options = {};
    std::string_view help = {};
    Listing listing = Listing::Listed;
    int helpColumn = 0;  // where the help starts in the usage line; 0: the group's
    StandsOn standsOn = StandsOn::Service;
};

// How a group's usage text begins. The group form:
//   <groupLine>
// and the command form, for a command's help or a usage error of its options:
//   <title> <cmd> usage: "zarnctl [global option...] <invocation> <cmd> [command option...]"
// A group without an invocation shows the group form for its commands too.
struct UsageFrame {
    std::string_view groupLine;
    std::string_view title = {};
    std::string_view invocation = {};
};

using UsagePrinter = void (*)(ZarnCtl& app, std::ostream& os, const FlagSet* commandSet);

// When a group runs: after the configuration is read, with or without the service.
enum class GroupStage {
    Configured,  // config: the file and context, never a connection
    Connected,   // every other group: the first call connects
};

// How an unknown command word is answered: "command not found: <word>", a
// suggestion and the usage, or the suggestion and the usage alone.
enum class UnknownWord { NotFoundLine, UsageOnly };

// A group as its file declares it: its words, its place in the global usage,
// its commands and how its usage reads.
template <class State>
struct Group {
    using StateType = State;

    std::string_view name;            // the group word, and its option set's name
    std::string_view alias = {};      // another word for the group
    std::string_view help = {};       // its line in the global usage
    bool basic = false;               // listed among the basic groups
    GroupStage stage = GroupStage::Connected;
    std::string_view defaultCommand = {};  // used when no command word is left
    std::span<const Command<State>> commands = {};
    UsageFrame frame = {};
    UsagePrinter usage = nullptr;     // a usage text of its own; null: the frame's
    Options groupOptions = {};        // options of the group itself, before or after the command word
    int helpColumn = 16;              // the tab stop where the commands' help starts in the usage
    UnknownWord unknownWord = UnknownWord::NotFoundLine;
};

// "  word", tabs up to the column (at least one), then the help.
std::string usageLine(std::string_view word, std::string_view help, int column);

// The usage lines of the group's listed commands, in table order.
template <class State>
std::vector<std::string> usageLines(const Group<State>& group) {
    std::vector<std::string> lines;
    for (const auto& command : group.commands) {
        if (command.listing == Listing::Unlisted || command.word.empty()) continue;
        lines.push_back(usageLine(command.word, command.help, command.helpColumn ? command.helpColumn : group.helpColumn));
    }
    return lines;
}

// The known word closest to an unknown one: within two edits, or one that the
// word begins (or that begins the word); empty when none is close.
std::string_view closestWord(std::string_view word, const std::vector<std::string_view>& known);

// Adds the line `unknown <kind> "<word>"; did you mean "<known>"?` to the
// error when a known word is close; kind is "group" or "command".
Error& suggestWord(Error& error, std::string_view kind, std::string_view word,
                   const std::vector<std::string_view>& known);

// A command as help and the catalog see it, whatever its group's state.
struct CommandInfo {
    std::string_view word;
    Positionals positionals;
    Options options;
    std::string_view help;
    bool listed = true;  // has a line in the group's usage
};

template <class State>
std::vector<CommandInfo> describeCommands(const Group<State>& group) {
    std::vector<CommandInfo> commands;
    for (const auto& command : group.commands) {
        if (command.word.empty()) continue;  // the group acting alone
        commands.push_back({command.word, command.positionals, command.options, command.help,
                            command.listing == Listing::Listed});
    }
    return commands;
}

// The usage error "command not found: <word>"; in text the line (unless the
// group answers with its usage alone), a suggestion when a known command word
// is close, and the group's usage.
Error commandNotFound(std::string_view word, const std::vector<std::string_view>& known, UnknownWord answer,
                      std::string usage);

// What the run stands on, for a command that calls the service: the reason
// it may not (the file, the context, the key), checked before its own checks.
Err refusalBefore(const ZarnCtl& app, StandsOn standsOn);

// Writes the usage text of the frame: the group form, or the command form for
// the command's option set.
void printFramedUsage(ZarnCtl& app, std::ostream& os, const UsageFrame& frame,
                      const std::vector<std::string>& commandLines, const FlagSet* commandSet);

// The group's usage text: its own printer, or the frame with the listed commands.
template <class State>
void printGroupUsage(ZarnCtl& app, std::ostream& os, const Group<State>& group, const FlagSet* commandSet) {
    if (group.usage) return group.usage(app, os, commandSet);
    printFramedUsage(app, os, group.frame, usageLines(group), commandSet);
}

// Runs a group: words begin with the group word as typed.
template <class State>
Err runGroup(ZarnCtl& app, const Group<State>& group, State& state, const std::vector<std::string>& words) {
    FlagSet groupSet{std::string(group.name)};
    groupSet.setUsage([&](std::ostream& os) { printGroupUsage(app, os, group, nullptr); });
    if (app.globalFlagSet) groupSet.setOtherNames(app.globalFlagSet->names());
    OptionValues groupValues;
    groupValues.registerOn(groupSet, group.groupOptions, &app.contextConfig);
    ZARN_TRY(groupSet.parse(std::vector<std::string>(words.begin() + (words.empty() ? 0 : 1), words.end())));
    const auto& rest = groupSet.args();
    std::string word = rest.empty() ? std::string(group.defaultCommand) : rest.front();
    for (const auto& command : group.commands) {
        if (command.word != word) continue;
        std::vector<std::string> commandWords;
        if (!rest.empty()) commandWords.assign(rest.begin() + 1, rest.end());
        CommandCall call(app, word, std::move(commandWords), command.positionals, command.options,
                         [&app, &group](std::ostream& os, const FlagSet* set) { printGroupUsage(app, os, group, set); },
                         &groupSet, &groupValues);
        ZARN_TRY(call.parse());
        ZARN_TRY(refusalBefore(app, command.standsOn));
        return command.run(call, state);
    }
    std::vector<std::string_view> known;
    for (const auto& command : group.commands)
        if (!command.word.empty()) known.push_back(command.word);
    std::ostringstream usage;
    printGroupUsage(app, usage, group, nullptr);
    return commandNotFound(word, known, group.unknownWord, usage.str());
}

using Words = std::vector<std::string>;

// A group whatever its state: what the catalog, the dispatcher, completion and
// the manual page see.
struct GroupEntry {
    std::string_view word;
    std::vector<std::string_view> aliases;
    GroupStage stage;
    Err (*run)(ZarnCtl& app, const Words& words);
    std::vector<CommandInfo> (*commands)();  // in the order of the group's table
    std::string_view defaultCommand;         // used without a command word; empty: the group acts itself
    std::string_view help;                   // its line in the global usage
    bool basic = false;                      // listed among the basic groups
    Options groupOptions = {};               // given before or after the command word
};

// The entry of a group declaration; the group's state is made afresh for each run.
template <const auto& kGroup>
GroupEntry entryOf() {
    using State = typename std::remove_cvref_t<decltype(kGroup)>::StateType;
    std::vector<std::string_view> aliases;
    if (!kGroup.alias.empty()) aliases.push_back(kGroup.alias);
    return GroupEntry{
        kGroup.name,
        std::move(aliases),
        kGroup.stage,
        [](ZarnCtl& app, const Words& words) -> Err {
            State state{};
            return runGroup(app, kGroup, state, words);
        },
        [] { return describeCommands(kGroup); },
        kGroup.defaultCommand,
        kGroup.help,
        kGroup.basic,
        kGroup.groupOptions,
    };
}

}  // namespace zarn
