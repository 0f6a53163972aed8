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
std::pair<int, const OptionDecl*> lookUp(const OptionLists& lists, std::string_view name) {
    for (std::size_t i = 0; i < lists.size(); ++i)
        for (const OptionDecl& option : lists[i])
            if (option.name == name) return {static_cast<int>(i), &option};
    return {-1, nullptr};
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
        if (option && takesValue(*option) && !inlineValue && i < words.size()) to.push_back(words[i++]);
    }
    return i;
}

}  // namespace

std::vector<std::string> hoistGlobalOptions(const std::vector<std::string>& words) {
    const std::vector<OptionDecl> globals = globalOptions();
    std::vector<std::string> leading;
    std::size_t first = walk(words, 0, {globals}, false, leading, leading);
    if (first >= words.size() || words[first] == "--") return words;

    std::vector<std::string> hoisted, kept{words[first]};
    std::size_t end = first + 1;
    if (words[first] == "init") {
        end = walk(words, end, {initOptions(), globals}, true, hoisted, kept);
    } else if (const GroupEntry* group = findGroupEntry(words[first])) {
        end = walk(words, end, {group->groupOptions, globals}, false, hoisted, kept);
        const auto commands = group->commands();
        const CommandInfo* command = end < words.size() ? findCommand(commands, words[end]) : nullptr;
        if (command) {
            kept.push_back(words[end]);
            end = walk(words, end + 1, {command->options, group->groupOptions, globals}, true, hoisted, kept);
        }
    } else {
        return words;  // help, version, completion and unknown words take no global option after them
    }
    std::vector<std::string> out = std::move(leading);
    out.insert(out.end(), hoisted.begin(), hoisted.end());
    out.insert(out.end(), kept.begin(), kept.end());
    out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(end), words.end());
    return out;
}

}  // namespace zarn
