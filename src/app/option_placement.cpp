#include "app/option_placement.h"

#include <span>
#include <string_view>

#include "app/catalog.h"
#include "app/global_options.h"

namespace zarn {
namespace {

using OptionLists = std::vector<Options>;

bool isOptionWord(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// "-name=value" or "--name": the name alone.
std::string_view optionName(std::string_view word) {
    word.remove_prefix(word.starts_with("--") ? 2 : 1);
    return word.substr(0, word.find('='));
}

bool takesValue(const OptionDecl& option) {
    switch (option.type) {
        case OptionType::Switch: return false;
        case OptionType::Custom: return !option.make()->isBoolFlag();
        default: return true;
    }
}

// The list that defines the name first, its index, and the option; -1 when none.
// The help option is known everywhere (and takes no value).
std::pair<int, const OptionDecl*> lookUp(const OptionLists& lists, std::string_view name) {
    for (std::size_t i = 0; i < lists.size(); ++i)
        for (const OptionDecl& option : lists[i])
            if (option.name == name) return {static_cast<int>(i), &option};
    return {-1, nullptr};
}

// Whether the word names an option, so that it is not the value of the one
// before it (the option set reads it so too): "--", the help option, or a
// name one of the lists defines.
bool namesKnownOption(const OptionLists& lists, std::string_view word) {
    if (word == "--") return true;
    if (!isOptionWord(word)) return false;
    std::string_view name = optionName(word);
    return name == "h" || name == "help" || lookUp(lists, name).first >= 0;
}

// Walks the option words from `at`: moves those of the last list (the global
// ones) to `hoisted` and the others to `kept`. Stops at "--" or, unless
// `interspersed`, at the first positional word; returns where it stopped.
std::size_t walk(const std::vector<std::string>& words, std::size_t at, const OptionLists& lists, bool interspersed,
                 std::vector<std::string>& hoisted, std::vector<std::string>& kept) {
    const int globalList = static_cast<int>(lists.size()) - 1;
    std::size_t i = at;
    while (i < words.size()) {
        const std::string& word = words[i];
        if (word == "--") break;
        if (!isOptionWord(word)) {
            if (!interspersed) break;
            kept.push_back(words[i++]);
            continue;
        }
        auto [list, option] = lookUp(lists, optionName(word));
        std::vector<std::string>& to = list == globalList ? hoisted : kept;
        to.push_back(words[i++]);
        const bool inlineValue = word.find('=') != std::string::npos;
        if (!option || !takesValue(*option) || inlineValue || i >= words.size()) continue;
        if (!namesKnownOption(lists, words[i])) {
            to.push_back(words[i++]);
        } else if (&to == &kept && &kept != &hoisted && lookUp(lists, optionName(words[i])).first == globalList) {
            // The global option that follows is moved away; a copy stays, so
            // the option set still finds this option without its value.
            kept.push_back(words[i]);
        }
    }
    return i;
}

}  // namespace

SplitWords hoistGlobalOptions(const std::vector<std::string>& words) {
    const std::vector<OptionDecl> globals = globalOptions();
    std::vector<std::string> leading;
    std::size_t first = walk(words, 0, {globals}, false, leading, leading);
    if (first >= words.size() || words[first] == "--") return {words, {}};
    // A word answered before configuration takes global options only among
    // options of its own.
    const FrontEntry* front = findFrontEntry(words[first]);
    if (front && front->options.empty()) return {words, {}};

    std::vector<std::string> hoisted, kept{words[first]};
    std::size_t end = first + 1;
    if (front) {
        end = walk(words, end, {front->options, globals}, true, hoisted, kept);
    } else if (const GroupEntry* group = findGroupEntry(words[first])) {
        end = walk(words, end, {group->groupOptions, globals}, false, hoisted, kept);
        const auto commands = group->commands();
        const CommandInfo* command = end < words.size() ? findCommand(commands, words[end]) : nullptr;
        if (command) {
            kept.push_back(words[end]);
            end = walk(words, end + 1, {command->options, group->groupOptions, globals}, true, hoisted, kept);
        }
    } else {
        // An unknown word: its error still follows -json and the like.
        end = walk(words, end, {globals}, true, hoisted, kept);
    }
    SplitWords split{std::move(leading), std::move(kept)};
    split.options.insert(split.options.end(), hoisted.begin(), hoisted.end());
    split.rest.insert(split.rest.end(), words.begin() + static_cast<std::ptrdiff_t>(end), words.end());
    return split;
}

}  // namespace zarn
