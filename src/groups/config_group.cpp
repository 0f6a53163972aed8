// The config group: shows the context the command line resolved, lists the
// file's contexts, switches the current one, sets a context's defaults and
// deletes a context. It needs no connection.
#include <algorithm>
#include <array>

#include "cli/command.h"
#include "config/key_source.h"
#include "core/text.h"
#include "groups/record_kinds.h"

namespace zarn {
namespace {

// The fields that show and list have in common. Their order matters: listContexts inserts its
// key-store field by position, right after name and key.
Record contextRecord(const ContextConfig& context) {
    return {
        {"name", "name", context.name},
        {"key", "key", context.key},
        {"billing-account", "billingAccount", context.billingAccountId, true},
        {"data-center", "dataCenter", context.dataCenterId, true},
        {"project", "project", context.projectId, true},
        {"region", "region", context.regionId, true},
    };
}

// Where the context's key is kept; empty when its key entry is missing.
std::string keyStoreOfContext(const Config& config, const ContextConfig& context) {
    // A context's key member holds the name of a key entry, not the key itself, so the two are
    // joined by name and the first match decides.
    for (const auto& key : config.keys)
        if (key.name == context.key) return std::string(keySourceName(keySourceOf(key)));
    return {};
}

// The group needs no state of its own.
struct ConfigGroup {};

Err showContext(CommandCall& call, ConfigGroup&) {
    // Tested before contextConfig is used, so a context that could not be resolved is reported
    // instead of printed as a record.
    if (call.app.contextError) return *call.app.contextError;
    return call.app.print(contextRecord(call.app.contextConfig));
}

Err currentContext(CommandCall& call, ConfigGroup&) {
    if (call.app.contextError) return *call.app.contextError;
    // Written straight to the output rather than through print, so the result is the bare name and
    // a newline in whatever output format is set.
    call.app.out() << call.app.contextConfig.name << '\n';
    call.app.out().flush();
    return {};
}

Err useContext(CommandCall& call, ConfigGroup&) {
    const auto& args = call.args();
    ZarnCtl& app = call.app;
    // The callback edits the Config it is handed, and an error returned from it leaves the file as
    // it was. The argument check sits inside, so it is reached only once there is a Config to work
    // on; set and delete check their words beforehand.
    return changeConfigFile(app.configPath, [&](Config& config) -> Err {
        if (args.empty()) return Error("a single context NAME argument is required");
        auto found = config.findByName(args.front());
        // The error is looked at before found.context is used, and wrapping adds which operation
        // failed.
        if (found.error) return found.error->wrap("could not use context from config", ErrorKind::Config);
        app.msg(1, "setting context to", found.context.name);
        config.setContext(found.context);
        return {};
    });
}

Err listContexts(CommandCall& call, ConfigGroup&) {
    ZarnCtl& app = call.app;
    LoadFailure failure;
    auto config = loadConfig(app.configPath, &failure);
    // A config file that does not exist is not a failure here: the records stay empty and an empty
    // list is printed. Any other load error ends the command.
    if (!config && !failure.notFound) return loadConfigError(config.error());
    std::vector<Record> records;
    if (config) {
        for (const auto& context : config->contexts) {
            Record record = contextRecord(context);
            // Index 2 is the place after name and key, so contextRecord must keep at least those
            // two in front.
            record.insert(record.begin() + 2, {"key-store", "keyStore", keyStoreOfContext(*config, context), true});
            // The mark follows the current context stored in the file; a name in app.contextName
            // does not move it.
            record.push_back({"current", "current", context.name == config->currentContext, true});
            records.push_back(std::move(record));
        }
    }
    return app.print(records);
}

// The context defaults that `config set` changes, by their names in the file.
struct SettableKey {
    std::string_view name;
    std::string ContextConfig::*field;
};
// Maps each KEY word to the member it changes. The same words are spelled out in the unknown key
// message and in kKeyAndValue, so a new row needs both of those extended too.
constexpr std::array<SettableKey, 4> kSettableKeys{{
    {"project", &ContextConfig::projectId},
    {"data-center", &ContextConfig::dataCenterId},
    {"billing-account", &ContextConfig::billingAccountId},
    {"region", &ContextConfig::regionId},
}};

// Checks the words before the config file is opened for change, then stores VALUE as typed in the
// member that the matching table row points to. An empty VALUE therefore clears that default.
Err setContextValue(CommandCall& call, ConfigGroup&) {
    const auto& args = call.args();
    ZarnCtl& app = call.app;
    if (args.size() < 2) return Error("a KEY and a VALUE argument are required for the set command");
    auto key = std::find_if(kSettableKeys.begin(), kSettableKeys.end(),
                            [&](const SettableKey& k) { return k.name == args[0]; });
    if (key == kSettableKeys.end()) {
        return Error("unknown key " + quote(clipWord(args[0])) + ": must be one of project, data-center, billing-account, region",
                     ErrorKind::Usage);
    }
    return changeConfigFile(app.configPath, [&](Config& config) -> Err {
        // A context name held by the app wins over the file's current one: with contextName "dev"
        // and current context "prod", dev is changed and prod stays as it is.
        const std::string& name = app.contextName.empty() ? config.currentContext : app.contextName;
        if (name.empty()) return resolveContextError(Error("no current context selected"));
        auto context = std::find_if(config.contexts.begin(), config.contexts.end(),
                                    [&](const ContextConfig& c) { return c.name == name; });
        // Must precede the assignment below, which dereferences the iterator.
        if (context == config.contexts.end())
            return resolveContextError(Error("context " + quote(clipWord(name)) + " not found"));
        (*context).*(key->field) = args[1];
        app.msg(1, "setting", args[0], "of context", name);
        return {};
    });
}

Err deleteContext(CommandCall& call, ConfigGroup&) {
    const auto& args = call.args();
    ZarnCtl& app = call.app;
    if (args.empty()) return Error("a single context NAME argument is required");
    const std::string& name = args.front();
    // The steps in the callback depend on their order: find the context, refuse the current one,
    // erase it, forget the keyring keys, then drop the key entries.
    return changeConfigFile(app.configPath, [&](Config& config) -> Err {
        auto& contexts = config.contexts;
        auto context =
            std::find_if(contexts.begin(), contexts.end(), [&](const ContextConfig& c) { return c.name == name; });
        if (context == contexts.end())
            return Error("context " + quote(clipWord(name)) + " not found")
                .wrap("could not delete context from config", ErrorKind::Config);
        // Keeps the file's currentContext from naming a context that is gone; another one has to
        // be selected with use first.
        if (name == config.currentContext)
            return Error("cannot delete the current context " + quote(clipWord(name)), ErrorKind::Config);
        // Erased before the keys are examined, because the test below searches this same vector
        // and the context would otherwise keep its own key in use. If contexts a and b share key
        // k, deleting a keeps k, and deleting b later drops it. The iterator is invalid from here
        // on, but name refers to the argument and can still be used in the message.
        contexts.erase(context);
        // A key entry that no context names any longer goes with it, and
        // so does the key the keyring keeps for it (first: a failure leaves the file as it was).
        auto unused = [&](const KeyConfig& key) {
            return std::none_of(contexts.begin(), contexts.end(),
                                [&](const ContextConfig& c) { return c.key == key.name; });
        };
        // Goes over all key entries, not just the deleted context's, so one left without a context
        // earlier is cleared as well. Only keys whose source is the keyring need forgetting; the
        // others just lose their entry.
        for (const KeyConfig& key : config.keys)
            if (unused(key) && keySourceOf(key) == KeySource::Keyring) ZARN_TRY(forgetApiKey(key.name));
        // Uses the same test on unchanged contexts, so the entries removed include exactly those
        // whose keyring key was forgotten above.
        std::erase_if(config.keys, unused);
        app.msg(1, "deleting context", name);
        return {};
    });
}

// The word list shown for KEY repeats the names in kSettableKeys and has to stay in step with
// them.
constexpr Positionals kKeyAndValue = reads({"KEY", ArgKind::Text, false, "project|data-center|billing-account|region"},
                                           {"VALUE"});

constexpr Command<ConfigGroup> kCommands[] = {
    {"current", currentContext, {}, {}, "output the name of the current selected config"},
    {"delete", deleteContext, reads({"NAME", ArgKind::ContextName}), {}, "delete a context by providing NAME"},
    {"list", listContexts, {}, {}, "output every context of the zarnctl config"},
    {"set", setContextValue, kKeyAndValue, {}, "set project, data-center, billing-account or region of the current context"},
    {"show", showContext, {}, {}, "(default) output the details of the current selected config"},
    {"use", useContext, reads({"NAME", ArgKind::ContextName}), {}, "select context from the zarnctl config by providing NAME"},
};

// The group's name or its alias alone runs show, which is why that command's help text carries
// "(default)".
constexpr Group<ConfigGroup> kGroup{
    .name = "config",
    .alias = "cfg",
    .help = "show and set the config context",
    .basic = true,
    .stage = GroupStage::Configured,
    .defaultCommand = "show",
    .commands = kCommands,
    .frame = {"config usage: \"zarnctl [global option...] config <command> [NAME]\""},
};

}  // namespace

// An empty context is enough to supply the field names. The key-store and current fields are not
// among them, as listContexts adds those itself.
RecordKind contextRecordKind() { return {"context", contextRecord({}), {}, "config show"}; }

GroupEntry configGroup() { return entryOf<kGroup>(); }

}  // namespace zarn
