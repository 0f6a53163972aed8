#include "cli/command.h"

#include "core/text.h"

#include <algorithm>


namespace zarn {

std::size_t positionalCount(const Positionals& positionals) {
    std::size_t count = 0;
    for (const auto& positional : positionals)
        if (!positional.name.empty()) ++count;
    return count;
}

void refuseLeftoverWords(ZarnCtl& app, const std::vector<std::string>& args, std::size_t reads) {
    if (args.size() <= reads) return;
    const std::string& word = args[reads];
    std::string line = "unexpected argument \"" + clipWord(word) + "\"";
    if (app.jsonErrors()) {
        app.printJsonError(ErrorKind::Usage, line);
    } else {
        app.msg(0, line);
    }
    FlagSet::exitNow(2);
}

namespace {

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

CommandCall::CommandCall(ZarnCtl& app, std::string word, std::vector<std::string> words,
                         const Positionals& positionals, Options options,
                         std::function<void(std::ostream&, const FlagSet*)> usage, FlagSet* groupFlags,
                         const OptionValues* groupValues)
    : app(app), word(std::move(word)), flags(this->word, ErrorHandling::Exit, app.err()),
      groupFlags(groupFlags), groupValues(groupValues), words_(std::move(words)), positionals_(positionals) {
    flags.setUsage([this, usage = std::move(usage)] { usage(usageStream(this->app, flags), &flags); });
    options_.registerOn(flags, options, &app.contextConfig);
    flags.setInterspersed(true);
    flags.setFallback(groupFlags);
    if (app.globalFlagSet) flags.setOtherNames(app.globalFlagSet->names());
    for (const auto& option : options)
        if (option.name == kDryRunOption.name) takesDryRun_ = true;
}

void CommandCall::startDryRunIfAsked() {
    if (takesDryRun_ && on(kDryRunOption.name)) app.startDryRun();
}

const std::vector<std::string>& CommandCall::parse() {
    flags.parse(words_);
    const auto& args = flags.args();
    std::size_t reads = positionalCount(positionals_);
    const Positional& first = positionals_.front();
    if (first.kind == ArgKind::ResourceWord && !args.empty()) {
        // parseAfterFirst checks the words after the resource word.
        if (isChoice(first.choices, args.front())) return args;
        if (first.optional) --reads;
    }
    refuseLeftoverWords(app, args, reads);
    startDryRunIfAsked();
    return args;
}

const std::vector<std::string>& CommandCall::parseAfterFirst() {
    afterFirst_.assign(flags.args().begin() + 1, flags.args().end());
    refuseLeftoverWords(app, afterFirst_, positionalCount(positionals_) - 1);
    startDryRunIfAsked();
    return afterFirst_;
}

const std::vector<std::string>& CommandCall::parseBeforeEnd() {
    flags.parse(words_);
    const auto& args = flags.args();
    const auto end = args.begin() + static_cast<std::ptrdiff_t>(flags.argsBeforeEnd());
    beforeEnd_.assign(args.begin(), end);
    passedOn_.assign(end, args.end());
    refuseLeftoverWords(app, beforeEnd_, positionalCount(positionals_));
    startDryRunIfAsked();
    return beforeEnd_;
}

void reportUsageError(ZarnCtl& app, std::string_view line) {
    if (app.jsonErrors()) {
        app.printJsonError(ErrorKind::Usage, line);
    } else {
        app.msg(0, line);
    }
    app.usageError = true;
}


std::string_view closestWord(std::string_view word, const std::vector<std::string_view>& known) {
    constexpr std::size_t kMaxEdits = 2;
    std::string_view best;
    std::size_t bestDistance = kMaxEdits + 1;
    for (std::string_view candidate : known) {
        std::size_t distance = editDistance(word, candidate, kMaxEdits);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    if (!best.empty()) return best;
    // A prefix either way ("virt", "networks-list"), only for a word long
    // enough to say something.
    if (word.size() < 2) return {};
    for (std::string_view candidate : known)
        if (candidate.starts_with(word) || word.starts_with(candidate)) return candidate;
    return {};
}

void suggestWord(ZarnCtl& app, std::string_view kind, std::string_view word,
                 const std::vector<std::string_view>& known) {
    std::string_view suggestion = closestWord(word, known);
    if (suggestion.empty()) return;
    app.msg(0, "unknown " + std::string(kind) + " \"" + clipWord(word) + "\"; did you mean \"" +
                   std::string(suggestion) + "\"?");
}

void commandNotFound(ZarnCtl& app, std::string_view word, const std::vector<std::string_view>& known,
                     UnknownWord answer, const std::function<void(std::ostream&)>& usage) {
    app.usageError = true;
    if (app.jsonErrors()) return app.printJsonError(ErrorKind::Usage, "command not found: " + clipWord(word));
    if (answer == UnknownWord::NotFoundLine) app.msg(0, "command not found:", clipWord(word));
    suggestWord(app, "command", word, known);
    usage(app.err());
    app.usageError = true;
}

void printFramedUsage(ZarnCtl& app, std::ostream& e, const UsageFrame& frame,
                      const std::vector<std::string>& commandLines, const FlagSet* commandSet) {
    if (commandSet && !frame.invocation.empty()) {
        const std::string& name = commandSet->name();
        e << frame.title << ' ' << name << " usage: \"zarnctl [global option...] " << frame.invocation << ' ' << name
          << " [command option...]\"\n"
          << "\ncommand options:\n";
        commandSet->printDefaults(e);
        e << "\nother commands:\n";
    } else {
        e << frame.groupLine << "\n\ncommands:\n";
    }
    for (const auto& line : commandLines) e << line << '\n';
    printGlobalOptions(app, e);
    e.flush();
}

std::string usageLine(std::string_view word, std::string_view help, int column) {
    std::string line = "  " + std::string(word);
    int at = static_cast<int>(line.size());
    do {  // tab stops every 8 columns
        line += '\t';
        at = (at / 8 + 1) * 8;
    } while (at < column);
    line += help;
    return line;
}

}  // namespace zarn
