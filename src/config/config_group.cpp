// The config group: shows the context the command line resolved and switches
// the file's current context. It needs no connection.
#include "config/config_group.h"

#include "shell/group.h"

namespace zarn {
namespace {

// The group's usage printer in the form the shared machinery calls.
void configUsage(ZarnCtl& app, const FlagSet*) { showConfigUsage(app); }

// Unknown keys kept from the file are not part of the record. Each row carries both spellings of a
// field, such as billing-account and billingAccount.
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

// words: "use" and what follows it, as left by the group option set.
Err useContext(ZarnCtl& app, const std::vector<std::string>& words) {
    // The file is read again here because the save below writes a whole Config back, not just the
    // selected context.
    auto config = LoadConfig(app.configPath);
    if (!config) return config.error().wrap("could not load configuration");
    // The count includes "use" itself: {"use", "prod"} passes, while {"use"} or {"use", "a", "b"}
    // is refused.
    if (words.size() != 2) return Error("a single context NAME argument is required");

    // A failed lookup returns before the save, so the file stays as it was.
    auto found = config->FindByName(words[1]);
    if (found.error) return found.error->wrap("could not use context from config");

    app.msg(1, "setting context to", found.context.Name);
    // This changes only the loaded copy; the file follows with the save, whose error becomes the
    // command's result.
    config->SetContext(found.context);
    return config->SaveToFile(app.configPath);
}

}  // namespace

void showConfigUsage(ZarnCtl& app) {
    std::ostream& e = *app.stderr_;
    e << "config usage: \"zarnctl [global option...] config <command> [NAME]\"\n"
      << "\ncommands:\n"
      << "  current\toutput the name of the current selected config\n"
      << "  show\t\t(default) output the details of the current selected config\n"
      << "  use\t\tselect context from the zarnctl config by providing NAME\n";
    printGlobalOptions(app);
    e.flush();
}

Err runConfigCommand(ZarnCtl& app, const std::vector<std::string>& words) {
    FlagSet groupSet("config", ErrorHandling::Exit, *app.stderr_);
    groupSet.setUsage([&app] { showConfigUsage(app); });
    // Drops the group's own word, so {"config", "use", "prod"} parses as {"use", "prod"}. An empty
    // list has nothing to skip, and stepping past its end would be undefined.
    groupSet.parse(std::vector<std::string>(words.begin() + (words.empty() ? 0 : 1), words.end()));

    const auto& rest = groupSet.args();
    std::string command = rest.empty() ? "show" : rest.front();
    // A context that failed to resolve stops only the commands that display it; "use" still runs,
    // so another can be selected.
    if ((command == "show" || command == "current") && app.contextError) return *app.contextError;
    if (command == "show") return app.outS(contextRecord(app.contextConfig));
    if (command == "current") {
        *app.stdout_ << app.contextConfig.Name << '\n';
        app.stdout_->flush();
        return {};
    }
    if (command == "use") return useContext(app, rest);
    commandNotFound(app, command, configUsage);
    return {};
}

}  // namespace zarn
