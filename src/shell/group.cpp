#include "shell/group.h"

namespace zarn {

CommandCall::CommandCall(ZarnCtl& app, std::string word, std::vector<std::string> words,
                         std::function<void(const FlagSet*)> usage)
    : app(app), word(std::move(word)), flags(this->word, ErrorHandling::Exit, *app.stderr_),
      words_(std::move(words)) {
    flags.setUsage([this, usage = std::move(usage)] { usage(&flags); });
}

const std::vector<std::string>& CommandCall::parse() {
    flags.parse(words_);
    return flags.args();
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
    if (value < 0 || value > static_cast<std::int64_t>(UINT32_MAX)) return outOfRange(option, value);
    return static_cast<std::uint32_t>(value);
}

Err requireArg(const std::vector<std::string>& args, std::string_view argName, std::string_view command) {
    if (!args.empty()) return {};
    bool vowel = !argName.empty() && std::string_view("AEIOUaeiou").find(argName.front()) != std::string_view::npos;
    return Error(std::string(vowel ? "an " : "a ") + std::string(argName) + " argument is required for the " +
                 std::string(command) + " command");
}

}  // namespace zarn
