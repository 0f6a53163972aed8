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
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "shell/app.h"
#include "shell/flags.h"
#include "shell/options.h"

namespace zarn {

// One positional word a command reads, as its usage names it ("VM ID").
struct Positional {
    std::string_view name;
    ArgKind kind = ArgKind::Text;
    bool optional = false;
    // For ResourceWord: the accepted words, "|"-separated. Options may follow
    // such a word again (the command parses the rest with parseAfterFirst).
    std::string_view choices = {};
};

// The positional words of a command, in order; an entry without a name is unused.
using Positionals = std::array<Positional, 2>;

// The table's spelling: reads({"VM ID", ArgKind::VmId}).
constexpr Positionals reads(Positional first, Positional second = {}) { return {first, second}; }

// How many positional words the declaration reads at most.
std::size_t positionalCount(const Positionals& positionals);

// Ends the run as a usage error (exit status 2, no usage text) when words are
// left beyond the first `reads`: `unexpected argument "%s"`, with ": options go
// before the arguments" when the word looks like an option.
void refuseLeftoverWords(ZarnCtl& app, const std::vector<std::string>& args, std::size_t reads);

// One command being run: its option set (exiting mode, named after the
// command, usage printer = the group's usage in command form) with the
// command's declared options registered on it, and its words.
class CommandCall {
public:
    CommandCall(ZarnCtl& app, std::string word, std::vector<std::string> words, const Positionals& positionals,
                Options options, std::function<void(std::ostream&, const FlagSet*)> usage,
                const FlagSet* groupFlags = nullptr, const OptionValues* groupValues = nullptr);

    ZarnCtl& app;
    const std::string word;  // the command word as typed
    FlagSet flags;
    const FlagSet* const groupFlags;        // the group's option set, already parsed (may be null)
    const OptionValues* const groupValues;  // the values of the group's options (may be null)

    // Parses the words after the command word, refuses words beyond those the
    // command declares, and returns the positional words.
    const std::vector<std::string>& parse();
    // After a leading resource word (see Positional::choices): parses the words
    // after it as options again and refuses what the rest of the declaration
    // does not read; returns the positional words after the options.
    const std::vector<std::string>& parseAfterFirst();
    const std::vector<std::string>& args() const { return flags.args(); }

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
    std::vector<std::string> words_;
    const Positionals& positionals_;
    OptionValues options_;
};

// Whether a command has a line in its group's usage; an unlisted one is
// accepted all the same, and the manual page lists it with its help.
enum class Listing { Listed, Unlisted };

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
};

template <class State>
struct Group {
    std::string_view name;            // the group option set's name, e.g. "projects"
    std::string_view defaultCommand;  // used when no command word is left
    std::span<const Command<State>> commands;
    // The usage printer: the group form with nullptr, the command form with the command's set.
    void (*usage)(ZarnCtl& app, std::ostream& os, const FlagSet* commandSet);
    // Options of the group itself, parsed before the command word.
    Options groupOptions = {};
    int helpColumn = 16;  // the tab stop where the commands' help starts in the usage
};

// "  word", tabs up to the column (at least one), then the help.
std::string usageLine(std::string_view word, std::string_view help, int column);

// The usage lines of the group's listed commands, in table order.
template <class State>
std::vector<std::string> usageLines(const Group<State>& group) {
    std::vector<std::string> lines;
    for (const auto& command : group.commands) {
        if (command.listing == Listing::Unlisted) continue;
        lines.push_back(usageLine(command.word, command.help, command.helpColumn ? command.helpColumn : group.helpColumn));
    }
    return lines;
}

using UsagePrinter = void (*)(ZarnCtl& app, std::ostream& os, const FlagSet* commandSet);

// The known word closest to an unknown one: within two edits, or one that the
// word begins (or that begins the word); empty when none is close.
std::string_view closestWord(std::string_view word, const std::vector<std::string_view>& known);

// Writes `unknown <kind> "<word>"; did you mean "<known>"?` (level 0) when a
// known word is close; kind is "group" or "command".
void suggestWord(ZarnCtl& app, std::string_view kind, std::string_view word,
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
    for (const auto& command : group.commands)
        commands.push_back({command.word, command.positionals, command.options, command.help,
                            command.listing == Listing::Listed});
    return commands;
}

// Writes "command not found: <word>" (level 0), a suggestion when a known
// command word is close, and the group's usage, all on stderr.
void commandNotFound(ZarnCtl& app, std::string_view word, const std::vector<std::string_view>& known,
                     UsagePrinter usage);

// Runs a group: words begin with the group word as typed.
template <class State>
Err runGroup(ZarnCtl& app, const Group<State>& group, State& state, const std::vector<std::string>& words) {
    FlagSet groupSet(std::string(group.name), ErrorHandling::Exit, *app.stderr_);
    groupSet.setUsage([&] { group.usage(app, usageStream(app, groupSet), nullptr); });
    OptionValues groupValues;
    groupValues.registerOn(groupSet, group.groupOptions, &app.contextConfig);
    groupSet.parse(std::vector<std::string>(words.begin() + (words.empty() ? 0 : 1), words.end()));
    const auto& rest = groupSet.args();
    std::string word = rest.empty() ? std::string(group.defaultCommand) : rest.front();
    for (const auto& command : group.commands) {
        if (command.word != word) continue;
        std::vector<std::string> commandWords;
        if (!rest.empty()) commandWords.assign(rest.begin() + 1, rest.end());
        CommandCall call(app, word, std::move(commandWords), command.positionals, command.options,
                         [&app, usage = group.usage](std::ostream& os, const FlagSet* set) { usage(app, os, set); },
                         &groupSet, &groupValues);
        return command.run(call, state);
    }
    std::vector<std::string_view> known;
    for (const auto& command : group.commands) known.push_back(command.word);
    commandNotFound(app, word, known, group.usage);
    return {};
}

// A usage error found by a command after its options were parsed: the line
// alone (no usage text), and the run ends with exit status 2.
void reportUsageError(ZarnCtl& app, std::string_view line);

// The common frame of a group usage text.
struct UsageFrame {
    std::string groupLine;     // first line of the group form
    std::string commandLine;   // first line of the command form, already filled in (may end in "\n")
    std::vector<std::string> commands;  // "  word\thelp" lines
};
void printUsageFrame(ZarnCtl& app, std::ostream& os, const UsageFrame& frame, const FlagSet* commandSet);

// An integer option's value for a 32-bit request field; a value that does not
// fit is refused ("page-size is out of range: 2147483648") instead of being cut.
Result<std::int32_t> toInt32(std::string_view option, std::int64_t value);
Result<std::uint32_t> toUint32(std::string_view option, std::int64_t value);

// "a NAME argument is required for the create command" style checks.
Err requireArg(const std::vector<std::string>& args, std::string_view argName, std::string_view command);

// The NAME of the commands that name a resource by a word the user chose: it
// must be given, in resource id format ("NAME argument must be in resource id
// format: <pattern>"). The command word in the message is the one the
// command is known by, whichever alias was typed.
Err requireResourceName(const std::vector<std::string>& args, std::string_view command);

}  // namespace zarn
