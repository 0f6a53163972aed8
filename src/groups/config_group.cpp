// The config group: shows the context the command line resolved and switches
// the file's current context. It needs no connection.
#include "cli/command.h"
#include "groups/groups.h"

namespace zarn {
namespace {

Record contextRecord(const ContextConfig& context) {
    return {
        {"name", "name", context.Name},
        {"key", "key", context.Key},
        {"billing-account", "billingAccount", context.BillingAccountID, true},
        {"data-center", "dataCenter", context.DataCenterID, true},
        {"project", "project", context.ProjectID, true},
        {"region", "region", context.RegionID, true},
    };
}

// The group needs no state of its own.
struct ConfigGroup {};

Err showContext(CommandCall& call, ConfigGroup&) {
    call.parse();
    if (call.app.contextError) return *call.app.contextError;
    return call.app.print(contextRecord(call.app.contextConfig));
}

Err currentContext(CommandCall& call, ConfigGroup&) {
    call.parse();
    if (call.app.contextError) return *call.app.contextError;
    call.app.out() << call.app.contextConfig.Name << '\n';
    call.app.out().flush();
    return {};
}

Err useContext(CommandCall& call, ConfigGroup&) {
    const auto& args = call.parse();
    ZarnCtl& app = call.app;
    auto config = LoadConfig(app.configPath);
    if (!config) return config.error().wrap("could not load configuration");
    if (args.empty()) return Error("a single context NAME argument is required");

    auto found = config->FindByName(args.front());
    if (found.error) return found.error->wrap("could not use context from config");

    app.msg(1, "setting context to", found.context.Name);
    config->SetContext(found.context);
    return config->SaveToFile(app.configPath);
}

constexpr Command<ConfigGroup> kCommands[] = {
    {"current", currentContext, {}, {}, "output the name of the current selected config"},
    {"show", showContext, {}, {}, "(default) output the details of the current selected config"},
    {"use", useContext, reads({"NAME", ArgKind::ContextName}), {}, "select context from the zarnctl config by providing NAME"},
};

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

RecordKind contextRecordKind() { return {"context (config show)", contextRecord({}), {}}; }

GroupEntry configGroup() { return entryOf<kGroup>(); }

}  // namespace zarn
