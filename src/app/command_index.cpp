// The command index: every group, command, positional word and option, read
// from the catalog's declarations, the same ones the usage texts print.
#include "app/command_index.h"

#include <algorithm>

#include "app/catalog.h"

namespace zarn {
namespace {

using K = WordKind;

// Translates the kind an option or positional word is declared with into the one completion works
// by. A kind without a case here becomes Other through the default, with no compiler warning, so a
// new kind that should be completed needs its own line.
WordKind wordKind(ArgKind kind) {
    switch (kind) {
        case ArgKind::Text: return K::Text;
        case ArgKind::File: return K::File;
        case ArgKind::ImageId: return K::ImageId;
        case ArgKind::BootImageId: return K::BootImageId;
        case ArgKind::MachineType: return K::MachineType;
        case ArgKind::DataCenterId: return K::DataCenterId;
        case ArgKind::RegionId: return K::RegionId;
        case ArgKind::BillingAccountId: return K::BillingAccountId;
        case ArgKind::VmId: return K::VmId;
        case ArgKind::DiskId: return K::DiskId;
        case ArgKind::NetworkId: return K::NetworkId;
        case ArgKind::SecurityGroupId: return K::SecurityGroupId;
        case ArgKind::SshKeyId: return K::SshKeyId;
        case ArgKind::ProjectId: return K::ProjectId;
        case ArgKind::ContextName: return K::ContextName;
        case ArgKind::OutputFormat: return K::OutputFormat;
        case ArgKind::ColumnList: return K::ColumnList;
        default: return K::Other;
    }
}

// The usage marks the default command in its help line; the index says it apart.
std::string withoutDefaultMark(std::string_view help) {
    // The trailing space belongs to the mark, so "(default) list all" becomes "list all". Only a
    // mark at the very start is removed.
    constexpr std::string_view kMark = "(default) ";
    if (help.starts_with(kMark)) help.remove_prefix(kMark.size());
    return std::string(help);
}

// Splits at each bar: "bash|zsh" gives bash and zsh, and an empty text gives no words, which
// stands for a word without fixed choices. A bar at the end adds no empty word, but two bars in a
// row do.
std::vector<std::string> choicesOf(std::string_view choices) {
    std::vector<std::string> words;
    while (!choices.empty()) {
        auto bar = choices.find('|');
        words.emplace_back(choices.substr(0, bar));
        if (bar == std::string_view::npos) break;
        choices.remove_prefix(bar + 1);
    }
    return words;
}

}  // namespace

IndexOption indexOption(const OptionDecl& option) {
    IndexOption entry;
    entry.name = option.name;
    entry.typeWord = optionTypeWord(option);
    // An option that takes its default from the context has no fixed value to show, so a text for
    // that context source is used in place of the declared default.
    entry.defaultText = option.fromContext == ContextDefault::None ? optionDefaultText(option)
                                                                    : std::string(contextDefaultText(option.fromContext));
    entry.help = option.help;
    entry.valueKind = wordKind(option.values);
    return entry;
}

std::vector<IndexOption> indexOptions(Options options) {
    std::vector<IndexOption> entries;
    for (const OptionDecl& option : options) entries.push_back(indexOption(option));
    // In the order of the option listings.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

// Reads the catalog alone and leaves its ZarnCtl argument unused, so the result does not depend on
// the loaded configuration. The texts are copied into strings owned by the index.
std::vector<IndexGroup> commandIndex(ZarnCtl&) {
    std::vector<IndexGroup> groups;
    for (const GroupEntry& entry : catalog()) {
        IndexGroup group;
        group.word = entry.word;
        for (auto alias : entry.aliases) group.aliases.emplace_back(alias);
        group.help = entry.help;
        group.defaultCommand = entry.defaultCommand;
        group.groupOptions = indexOptions(entry.groupOptions);
        for (const CommandInfo& info : entry.commands()) {
            IndexCommand command;
            command.word = info.word;
            command.listed = info.listed;
            command.help = withoutDefaultMark(info.help);
            // A positional entry without a name is left out, so the index holds only words the
            // usage can name. Their order is kept, since it is the order in which they are typed.
            for (const Positional& word : info.positionals)
                if (!word.name.empty())
                    command.positionals.push_back(
                        {std::string(word.name), wordKind(word.kind), word.optional, choicesOf(word.choices)});
            command.options = indexOptions(info.options);
            group.commands.push_back(std::move(command));
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace zarn
