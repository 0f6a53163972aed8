#include "cli/command.h"

#include <algorithm>

#include "core/text.h"
#include "render/json_text.h"


namespace zarn {

std::size_t positionalCount(const Positionals& positionals) {
    std::size_t count = 0;
    for (const auto& positional : positionals)
        if (!positional.name.empty()) ++count;
    return count;
}

Err refuseLeftoverWords(const std::vector<std::string>& args, std::size_t reads) {
    if (args.size() <= reads) return {};
    return Error("unexpected argument \"" + clipWord(args[reads]) + "\"", ErrorKind::Usage);
}

namespace {

// Compares whole entries between the bars, so "vm|net" accepts "net" but not "ne". The last entry
// has no bar after it, and substr then takes the rest of the text. Empty choices match nothing.
bool isChoice(std::string_view choices, std::string_view word) {
    while (!choices.empty()) {
        auto bar = choices.find('|');
        if (choices.substr(0, bar) == word) return true;
        if (bar == std::string_view::npos) break;
        choices.remove_prefix(bar + 1);
    }
    return false;
}

// A switch that excludes an option of the same command when it is on.
struct Exclusion {
    std::string_view onSwitch;
    std::string_view option;
};
constexpr Exclusion kExclusions[] = {
    {"all", "page-number"},  // every page, or the one named
};

}  // namespace

Err CommandCall::refuseExclusiveOptions() const {
    for (const auto& [onSwitch, option] : kExclusions) {
        if (!flags.has(onSwitch) || !on(onSwitch) || !flags.isSet(option)) continue;
        return Error(std::string("-").append(onSwitch) + " and -" + std::string(option) + " cannot be used together",
                     ErrorKind::Usage);
    }
    return {};
}

CommandCall::CommandCall(ZarnCtl& app, std::string word, std::vector<std::string> words,
                         const Positionals& positionals, Options options,
                         std::function<void(std::ostream&, const FlagSet*)> usage, FlagSet* groupFlags,
                         const OptionValues* groupValues)
    : app(app), word(std::move(word)), flags(this->word),
      groupFlags(groupFlags), groupValues(groupValues), words_(std::move(words)), positionals_(positionals) {
    flags.setUsage([this, usage = std::move(usage)](std::ostream& os) { usage(os, &flags); });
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

Err CommandCall::parse() {
    ZARN_TRY(flags.parse(words_));
    std::size_t reads = positionalCount(positionals_);
    // The words after "--" are another program's: only those before it are read here.
    passesOn_ = reads > 0 && positionals_[reads - 1].kind == ArgKind::PassedOn;
    if (passesOn_) {
        --reads;
        const auto end = flags.args().begin() + static_cast<std::ptrdiff_t>(flags.argsBeforeEnd());
        beforeEnd_.assign(flags.args().begin(), end);
        passedOn_.assign(end, flags.args().end());
    }
    const auto& args = this->args();
    const Positional& first = positionals_.front();
    // An optional resource word that is absent leaves one word fewer to read.
    if (first.kind == ArgKind::ResourceWord && first.optional && !args.empty() &&
        !isChoice(first.choices, args.front()))
        --reads;
    ZARN_TRY(refuseLeftoverWords(args, reads));
    ZARN_TRY(refuseInvalidText(args));
    ZARN_TRY(refuseExclusiveOptions());
    startDryRunIfAsked();
    return {};
}

// The words a command reads go into requests or the file, which carry UTF-8
// text only: a word that is not is refused with the command line, before
// anything is sent or saved.
Err CommandCall::refuseInvalidText(const std::vector<std::string>& args) const {
    // An optional resource word that is absent: the words are the later positionals.
    const Positional& first = positionals_.front();
    std::size_t at = first.kind == ArgKind::ResourceWord && first.optional && !args.empty() &&
                             !isChoice(first.choices, args.front())
                         ? 1
                         : 0;
    for (const auto& word : args) {
        const Positional& positional = positionals_[std::min(at++, positionals_.size() - 1)];
        if (isValidUtf8(word)) continue;
        std::string name = positional.name.empty() ? std::string("the word") : std::string(positional.name);
        return Error(name + " is not valid UTF-8: " + quote(clipWord(word)), ErrorKind::Usage);
    }
    ZARN_TRY(options_.refuseInvalidText());
    if (groupValues) ZARN_TRY(groupValues->refuseInvalidText());
    return {};
}

Err refusalBefore(const ZarnCtl& app, StandsOn standsOn) {
    if (standsOn == StandsOn::Nothing) return app.configError;
    return app.session.refusal;
}


std::string_view closestWord(std::string_view word, const std::vector<std::string_view>& known) {
    constexpr std::size_t kMaxEdits = 2;
    std::string_view best;
    std::size_t bestDistance = kMaxEdits + 1;
    for (std::string_view candidate : known) {
        // Anything more than two edits away comes back as 3, which is never below the starting
        // bestDistance. The strict comparison keeps the earlier of two equally close words.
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

Error& suggestWord(Error& error, std::string_view kind, std::string_view word,
                   const std::vector<std::string_view>& known) {
    std::string_view suggestion = closestWord(word, known);
    if (suggestion.empty()) return error;
    return error.thenSay("unknown " + std::string(kind) + " \"" + clipWord(word) + "\"; did you mean \"" +
                         std::string(suggestion) + "\"?");
}

Error commandNotFound(std::string_view word, const std::vector<std::string_view>& known, UnknownWord answer,
                      std::string usage) {
    Error error("command not found: " + clipWord(word), ErrorKind::Usage);
    if (answer == UnknownWord::NotFoundLine) error.thenSay(error.text());
    suggestWord(error, "command", word, known);
    return error.thenPrint(std::move(usage));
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

// Counts the columns the tabs will reach. "list" at column 16 starts at 6, so one tab reaches 8
// and a second reaches 16. A 16-letter word starts at 18, already past the column, and still gets
// one tab, to 24.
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
