// The hidden word `__complete`: where the word being typed stands on the
// command line, and the candidates for it.
#include <map>
#include <sstream>
#include <thread>

#include "app/answer_kinds.h"
#include "app/catalog.h"
#include "app/command_index.h"
#include "app/completion.h"
#include "app/completion_ids.h"
#include "app/dispatch.h"
#include "app/global_options.h"
#include "app/output_options.h"
#include "config/config.h"
#include "config/key_env.h"
#include "service/cancel.h"

namespace zarn {
namespace {

// The line that tells the scripts to complete file names themselves: no
// candidate begins with a colon.
constexpr std::string_view kFilesDirective = ":files";

using Candidates = std::vector<Candidate>;

// The whole answer, service calls included, ends within this time.
constexpr auto kCompletionBudget = std::chrono::milliseconds(900);

// A word a shell can take as it is: no line breaks, tabs or other control
// characters (an identifier from a service that has them is left out).
bool isPlainWord(const std::string& word) {
    for (unsigned char c : word)
        if (c < 0x20 || c == 0x7f) return false;
    return !word.empty();
}

// A help line on one line: control characters as spaces.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

bool isOptionWord(const std::string& word) { return word.size() > 1 && word.front() == '-'; }

// The word under the cursor asks for option names from its first dash on.
bool startsOption(const std::string& word) { return !word.empty() && word.front() == '-'; }

// "-name=value" or "--name" without dashes and value.
std::string optionName(const std::string& word) {
    std::string name = word.substr(word.starts_with("--") ? 2 : 1);
    return name.substr(0, name.find('='));
}

const IndexOption* findOption(const std::vector<IndexOption>& options, const std::string& name) {
    for (const auto& option : options)
        if (option.name == name) return &option;
    return nullptr;
}

const IndexGroup* findIndexGroup(const std::vector<IndexGroup>& groups, const std::string& word) {
    for (const auto& group : groups) {
        if (group.word == word) return &group;
        for (const auto& alias : group.aliases)
            if (alias == word) return &group;
    }
    return nullptr;
}

const IndexCommand* findIndexCommand(const IndexGroup& group, const std::string& word) {
    for (const auto& command : group.commands)
        if (command.word == word) return &command;
    return nullptr;
}

// The option words from the typed words at `at` on, looked up in the sets in
// order, their values recorded in each set's map; returns the option whose
// value the word being typed is, if any. Group-level walks stop at the first
// positional word; a command's walk goes on (options may follow positional
// words) and counts them.
struct OptionWalk {
    std::size_t next = 0;                       // where the walk stopped
    const IndexOption* pendingValue = nullptr;  // the word being typed is this option's value
    bool ended = false;                         // "--" ended the options
    std::size_t positionals = 0;                // positional words passed (interspersed walks)
};

struct OptionSet {
    const std::vector<IndexOption>* options;
    std::map<std::string, std::string>* values;
};

OptionWalk walkOptions(const std::vector<std::string>& before, std::size_t at, const std::vector<OptionSet>& sets,
                       bool interspersed = false) {
    OptionWalk walk;
    std::size_t i = at;
    for (; i < before.size(); ++i) {
        const std::string& word = before[i];
        if (walk.ended || !isOptionWord(word)) {
            if (!interspersed) break;
            ++walk.positionals;
            continue;
        }
        if (word == "--") {
            walk.ended = true;
            if (!interspersed) {
                ++i;
                break;
            }
            continue;
        }
        std::string name = optionName(word);
        const IndexOption* option = nullptr;
        std::map<std::string, std::string>* values = nullptr;
        for (const auto& set : sets) {
            if ((option = findOption(*set.options, name))) {
                values = set.values;
                break;
            }
        }
        if (auto eq = word.find('='); eq != std::string::npos) {
            if (values) (*values)[name] = word.substr(eq + 1);
            continue;
        }
        if (option && !option->typeWord.empty()) {
            if (i + 1 == before.size()) {
                walk.pendingValue = option;
                walk.next = before.size();
                return walk;
            }
            (*values)[name] = before[++i];
        }
    }
    walk.next = i;
    return walk;
}

std::vector<IndexOption> globalOptionEntries() {
    auto options = globalOptions();
    return indexOptions(options);
}

void addOptionNames(Candidates& out, const std::vector<IndexOption>& options) {
    for (const auto& option : options) out.push_back({"-" + option.name, option.help});
}

Candidates wordsOnly(const std::vector<std::string>& words) {
    Candidates out;
    for (const auto& word : words) out.push_back({word});
    return out;
}

class Completer {
public:
    Completer(ZarnCtl& app, const std::vector<std::string>& typed) : app_(app) {
        current_ = typed.empty() ? "" : typed.back();
        if (!typed.empty()) before_.assign(typed.begin(), typed.end() - 1);
    }

    Candidates candidates() {
        const auto& globals = globals_;
        OptionWalk walk = walkOptions(before_, 0, {{&globals, &globalValues_}});
        if (walk.pendingValue) return valuesOf(walk.pendingValue->valueKind);
        Candidates out;
        if (walk.next == before_.size()) {
            if (startsOption(current_)) {
                addOptionNames(out, globals);
                return out;
            }
            for (const auto& group : index()) {
                out.push_back({group.word, group.help});
                for (const auto& alias : group.aliases) out.push_back({alias, group.help});
            }
            // The words answered before configuration, offered beside the groups.
            for (const auto& front : frontEntries())
                if (!front.help.empty()) out.push_back({std::string(front.word), std::string(front.help)});
            return out;
        }
        if (const FrontEntry* front = findFrontEntry(before_[walk.next])) {
            if (front->options.empty()) return out;
            IndexCommand own;
            own.options = indexOptions(front->options);
            return forCommand(IndexGroup{}, own, walk.next + 1);
        }
        const IndexGroup* group = findIndexGroup(index(), before_[walk.next]);
        if (!group) return out;
        OptionWalk groupWalk = walkOptions(before_, walk.next + 1,
                                           {{&group->groupOptions, &commandValues_}, {&globals, &globalValues_}});
        if (groupWalk.pendingValue) return valuesOf(groupWalk.pendingValue->valueKind);
        std::size_t at = groupWalk.next;
        if (at == before_.size()) {
            if (startsOption(current_)) {
                addOptionNames(out, group->groupOptions);
                return out;
            }
            for (const auto& command : group->commands) out.push_back({command.word, command.help});
            return out;
        }
        const IndexCommand* command = findIndexCommand(*group, before_[at]);
        if (!command) return out;
        return forCommand(*group, *command, at + 1);
    }

private:
    // Options may stand among and after the positional words: the command's,
    // its group's and the global ones.
    Candidates forCommand(const IndexGroup& group, const IndexCommand& command, std::size_t at) {
        OptionWalk walk = walkOptions(before_, at,
                                      {{&command.options, &commandValues_},
                                       {&group.groupOptions, &commandValues_},
                                       {&globals_, &globalValues_}},
                                      true);
        if (walk.pendingValue) return valuesOf(walk.pendingValue->valueKind);
        if (!walk.ended && startsOption(current_)) {
            Candidates out;
            addOptionNames(out, command.options);
            return out;
        }
        if (walk.positionals >= command.positionals.size()) return {};
        const IndexPositional& positional = command.positionals[walk.positionals];
        if (!positional.choices.empty()) return wordsOnly(positional.choices);
        return valuesOf(positional.kind);
    }

    Candidates valuesOf(WordKind kind) {
        if (kind == WordKind::File) return {{std::string(kFilesDirective)}};
        if (kind == WordKind::ContextName) return contextNames();
        if (kind == WordKind::OutputFormat) return wordsOnly(outputFormatWords());
        if (kind == WordKind::ColumnList) return columnNames();
        if (kind == WordKind::Text || kind == WordKind::Other) return {};
        applyGlobals();
        std::string project = app_.contextConfig.projectId;
        if (auto given = commandValues_.find("project"); given != commandValues_.end()) project = given->second;
        return liveValues(app_, kind, project, commandValues_);
    }

    // The column names, after the ones already typed before the last comma.
    Candidates columnNames() {
        const std::size_t comma = current_.rfind(',');
        const std::string typed = comma == std::string::npos ? "" : current_.substr(0, comma + 1);
        Candidates out;
        for (const auto& name : allColumns()) out.push_back({typed + name});
        return out;
    }

    Candidates contextNames() {
        applyGlobals();
        auto config = loadConfig(app_.configPath);
        if (!config) return {};
        Candidates names;
        for (const auto& context : config->contexts) names.push_back({context.name});
        return names;
    }

    // The configuration and context the typed global options name, once.
    void applyGlobals() {
        if (applied_) return;
        applied_ = true;
        for (const auto& [name, value] : globalValues_) app_.globalFlagSet->setFromText(name, value);
        if (auto config = loadConfig(app_.configPath)) {
            auto found = config->findByName(app_.contextName);
            if (!found.error) {
                app_.contextConfig = found.context;
                app_.keyConfig = found.key;
            }
        }
        // A malformed variable leaves the key entry as it is.
        (void)applyKeyEnvironment(app_.keyConfig);
    }

    const std::vector<IndexGroup>& index() {
        if (index_.empty()) index_ = commandIndex(app_);
        return index_;
    }

    ZarnCtl& app_;
    const std::vector<IndexOption> globals_ = globalOptionEntries();
    std::string current_;
    std::vector<std::string> before_;
    std::map<std::string, std::string> globalValues_;
    std::map<std::string, std::string> commandValues_;
    std::vector<IndexGroup> index_;
    bool applied_ = false;
};

}  // namespace

void printCompletions(ZarnCtl& app, const std::vector<std::string>& typed) {
    // Nothing reaches the terminal but the candidates.
    std::ostringstream quiet;
    app.setErr(quiet);
    app.verbose = -1;

    // The budget ends every connect and call still in flight: this process
    // does nothing else.
    std::thread([] {
        ProcessContext::get().sleepFor(kCompletionBudget);
        ProcessContext::get().cancel();
    }).detach();

    auto defaultPath = defaultConfigPath();
    app.globalFlagSet = std::make_unique<FlagSet>("zarnctl");
    bool showVersion = false;
    registerGlobalOptions(app, *app.globalFlagSet, showVersion, defaultPath ? *defaultPath : "");
    // The environment's ZARNCTL_CONFIG and ZARNCTL_CONTEXT, as a run would take them.
    if (fillUsingPrefix(*app.globalFlagSet, {}, "ZARNCTL")) return;

    const std::string current = typed.empty() ? "" : typed.back();
    std::ostringstream out;
    for (const auto& candidate : Completer(app, typed).candidates()) {
        if (candidate.word == kFilesDirective) {
            out << kFilesDirective << '\n';
            break;
        }
        if (!candidate.word.starts_with(current) || !isPlainWord(candidate.word)) continue;
        out << candidate.word;
        if (!candidate.help.empty()) out << '\t' << oneLine(candidate.help);
        out << '\n';
    }
    app.out() << out.str();
    app.out().flush();
}

}  // namespace zarn
