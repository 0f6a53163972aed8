/*
 * Parses one command's words, refuses extra ones and prints the usage. Mistakes end in three ways:
 * refuseLeftoverWords exits with status 2 at once, reportUsageError and commandNotFound set
 * app.usageError, which runMain turns into 2, and an Error passed up to runMain gives 1.
 */
#include "shell/group.h"

namespace zarn {

std::size_t positionalCount(const Positionals& positionals) {
    std::size_t count = 0;
    for (const auto& positional : positionals)
        if (!positional.name.empty()) ++count;
    return count;
}

void refuseLeftoverWords(ZarnCtl& app, const std::vector<std::string>& args, std::size_t reads) {
    if (args.size() <= reads) return;
    // The count read is also the index of the first extra word: for {"ci-runner", "extra"} and 1
    // read, args[1] is reported.
    const std::string& word = args[reads];
    std::string line = "unexpected argument \"" + word + "\"";
    if (word.size() > 1 && word[0] == '-') line += ": options go before the arguments";
    app.msg(0, line);
    FlagSet::exitNow(2);
}

namespace {

// For "vm|disk" and "disk", "vm" fails, three characters are dropped, and the last piece is
// compared whole. Empty choices match nothing.
bool isChoice(std::string_view choices, std::string_view word) {
    while (!choices.empty()) {
        auto bar = choices.find('|');
        if (choices.substr(0, bar) == word) return true;
        if (bar == std::string_view::npos) break;
        choices.remove_prefix(bar + 1);
    }
    return false;
}

}  // namespace

// The usage callback captures this and positionals_ is a reference, so the object must not move
// and the caller's table must outlive it. flags reads this->word because the parameter has been
// moved from.
CommandCall::CommandCall(ZarnCtl& app, std::string word, std::vector<std::string> words,
                         const Positionals& positionals, std::function<void(const FlagSet*)> usage,
                         const FlagSet* groupFlags)
    : app(app), word(std::move(word)), flags(this->word, ErrorHandling::Exit, *app.stderr_),
      groupFlags(groupFlags), words_(std::move(words)), positionals_(positionals) {
    flags.setUsage([this, usage = std::move(usage)] { usage(&flags); });
}

const std::vector<std::string>& CommandCall::parse() {
    flags.parse(words_);
    const auto& args = flags.args();
    std::size_t reads = positionalCount(positionals_);
    const Positional& first = positionals_.front();
    if (first.kind == ArgKind::ResourceWord && !args.empty()) {
        // Options may follow the resource word: parseAfterFirst checks the rest.
        if (isChoice(first.choices, args.front())) return args;
        // An unrecognised first word means the optional resource word was left out, so one word
        // fewer may follow.
        if (first.optional) --reads;
    }
    refuseLeftoverWords(app, args, reads);
    return args;
}

// Call only after parse() returned a recognised resource word: begin() + 1 needs a non-empty list.
// That word is already used, hence the count less one.
const std::vector<std::string>& CommandCall::parseAfterFirst() {
    std::vector<std::string> rest(flags.args().begin() + 1, flags.args().end());
    flags.parse(rest);
    refuseLeftoverWords(app, flags.args(), positionalCount(positionals_) - 1);
    return flags.args();
}

// The handler must then return no error, because runMain checks that first and would exit with 1.
void reportUsageError(ZarnCtl& app, std::string_view line) {
    app.msg(0, line);
    app.usageError = true;
}

void commandNotFound(ZarnCtl& app, std::string_view word, void (*usage)(ZarnCtl&, const FlagSet*)) {
    app.msg(0, "command not found:", word);
    usage(app, nullptr);
    app.usageError = true;
}

void printUsageFrame(ZarnCtl& app, const UsageFrame& frame, const FlagSet* commandSet) {
    std::ostream& e = *app.stderr_;
    if (commandSet) {
        e << frame.commandLine;
        if (frame.commandLine.empty() || frame.commandLine.back() != '\n') e << '\n';
        e << "\ncommand options:\n";
        commandSet->printDefaults(e);
        e << "\nother commands:\n";
    } else {
        e << frame.groupLine << '\n' << "\ncommands:\n";
    }
    for (auto line : frame.commands) e << line << '\n';
    printGlobalOptions(app);
    e.flush();
}

namespace {
Error outOfRange(std::string_view option, std::int64_t value) {
    return Error(std::string(option) + " is out of range: " + std::to_string(value));
}
}  // namespace

Result<std::int32_t> toInt32(std::string_view option, std::int64_t value) {
    if (value < INT32_MIN || value > INT32_MAX) return outOfRange(option, value);
    return static_cast<std::int32_t>(value);
}

Result<std::uint32_t> toUint32(std::string_view option, std::int64_t value) {
    // Checked in 64 bits before the cast: 4294967295 passes, while 4294967296 would wrap to 0.
    if (value < 0 || value > static_cast<std::int64_t>(UINT32_MAX)) return outOfRange(option, value);
    return static_cast<std::uint32_t>(value);
}

// Only presence is checked, so an empty string counts as given. The article follows the first
// letter: "a NAME", "an ID".
Err requireArg(const std::vector<std::string>& args, std::string_view argName, std::string_view command) {
    if (!args.empty()) return {};
    bool vowel = !argName.empty() && std::string_view("AEIOUaeiou").find(argName.front()) != std::string_view::npos;
    return Error(std::string(vowel ? "an " : "a ") + std::string(argName) + " argument is required for the " +
                 std::string(command) + " command");
}

}  // namespace zarn
