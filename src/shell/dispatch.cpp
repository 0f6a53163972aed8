#include "shell/dispatch.h"

#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <string_view>

#include "config/init.h"
#include "config/key_env.h"
#include "core/text.h"
#include "shell/catalog.h"
#include "shell/group.h"
#include "shell/completion.h"
#include "shell/manpage.h"

namespace zarn {
namespace {

void writeVersion(ZarnCtl& app) {
    *app.stdout_ << "zarnctl version " << BuildInfo::version() << ", commit " << BuildInfo::commit()
                 << ", built at " << BuildInfo::date() << '\n';
    app.stdout_->flush();
}

// help [GROUP [COMMAND]]: the usage asked for, on stdout, with no
// configuration read. The group runs with its help option alone, which prints
// the usage and ends the run before anything else; its service clients are
// made on a channel that never connects.
Err showHelp(ZarnCtl& app, const std::vector<std::string>& words) {
    const GroupEntry* group = words.size() > 1 ? findGroupEntry(words[1]) : nullptr;
    if (!group) {
        app.showUsage(*app.stdout_);
        return {};
    }
    std::vector<std::string> helpWords{words[1]};
    // A group that acts without a command word has no command form.
    if (words.size() > 2 && !group->defaultCommand.empty() && findCommand(group->commands(), words[2]))
        helpWords.push_back(words[2]);
    helpWords.push_back("-h");
    if (group->stage == GroupStage::Connected)
        app.conn = grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials());
    return group->run(app, helpWords);
}

Err runInit(ZarnCtl& app, const std::vector<std::string>& words) {
    FlagSet set("init", ErrorHandling::Exit, *app.stderr_);
    set.setUsage([&app, &set] { app.showUsage(usageStream(app, set)); });
    set.stringVar(app.keyConfig.RemoteAddr, "remote-addr", "", "zarn remote address");
    set.boolVar(app.keyConfig.DisableTLS, "disable-tls", false, "disable tls for zarn remote address");
    set.parse(std::vector<std::string>(words.begin() + 1, words.end()));
    refuseLeftoverWords(app, set.args(), 0);
    return runConfigInitCommand(app);
}

// Loads the file and takes over the resolved context, its key and the output
// format. A file that exists but cannot be read or decoded is an error; a
// context that cannot be resolved is kept for the commands that need one.
Err resolveContext(ZarnCtl& app) {
    LoadFailure failure;
    auto config = LoadConfig(app.configPath, &failure);
    if (!config) {
        if (!failure.notFound) return config.error().wrap("could not load configuration");
        app.msg(1, "could not load configuration:", config.error());
        if (!app.contextName.empty()) {
            app.contextError = Error("context " + quote(app.contextName) + " not found")
                                   .wrap("could not resolve current context from config");
        }
        return {};
    }
    auto found = config->FindByName(app.contextName);
    if (found.error) {
        app.contextError = found.error->wrap("could not resolve current context from config");
        return {};
    }
    app.contextConfig = found.context;
    app.keyConfig = found.key;
    app.outputConfig.Format = config->Output.Format;
    if (app.json) app.outputConfig.Format = "json";
    app.msg(2, "using context", app.contextConfig.Name);
    return {};
}

// `auth status` answers a missing key with a hint of its own and makes no call.
bool isAuthStatus(const std::vector<std::string>& words) {
    return words.front() == "auth" && (words.size() == 1 || words[1] == "status");
}

// Whether a help option is among the words; the group or command option set
// then prints the usage.
bool asksForHelp(const std::vector<std::string>& words) {
    for (const auto& word : words) {
        if (word == "-h" || word == "--h" || word == "-help" || word == "--help") return true;
    }
    return false;
}

bool hasCredentials(const ZarnCtl& app) { return !app.keyConfig.ApiKey.empty() || !app.sessionToken.empty(); }

Error noKeyError(const ZarnCtl& app) {
    return Error("no API key configured: run \"zarnctl init\" (configuration file: " + app.configPath + ")");
}

}  // namespace

Err run(ZarnCtl& app, const std::vector<std::string>& words) {
    app.msg(1, "running zarnctl");
    const std::string& w0 = words.front();
    if (w0 == "help") return showHelp(app, words);
    if (w0 == "init") return runInit(app, words);
    if (w0 == "completion") return runCompletionCommand(app, words);
    if (w0 == "__man") return writeManPage(app, *app.stdout_);
    if (w0 == "version") {
        writeVersion(app);
        return {};
    }

    ZARN_TRY(resolveContext(app));
    const GroupEntry* group = findGroupEntry(w0);
    if (group && group->stage == GroupStage::Configured) return group->run(app, words);

    if (Err err = applyKeyEnvironment(app.keyConfig)) {
        // A malformed variable is a usage error, as a malformed option is.
        app.msg(0, "parsing", *err);
        app.usageError = true;
        return {};
    }
    if (group && asksForHelp(words)) {
        // The usage needs neither a context nor a key; the option parser ends the run.
        ZARN_TRY(app.dialLater());
    } else if (group && app.contextError) {
        return *app.contextError;
    } else if (group && !hasCredentials(app)) {
        if (!isAuthStatus(words)) return noKeyError(app);
        ZARN_TRY(app.dialLater());  // it answers with a hint and makes no call
    } else {
        ZARN_TRY(app.dial());
    }
    struct CloseOnReturn {
        ZarnCtl& app;
        ~CloseOnReturn() { app.conn.reset(); }
    } close{app};

    if (group) return group->run(app, words);
    suggestWord(app, "group", w0, groupWords());
    app.showUsage();
    app.usageError = true;
    return {};
}

void registerGlobalOptions(ZarnCtl& app, FlagSet& global, bool& showVersion, const std::string& configDir) {
    if (BuildInfo::isDevelopment())
        global.stringVar(app.sessionToken, "session", "",
                         "temporary authentication session token (env: ZARNCTL_SESSION)");
    global.stringVar(app.configPath, "config", configDir.empty() ? "" : configDir + "/zarn.yml",
                     "the path to a config file to use (env: ZARNCTL_CONFIG)");
    global.stringVar(app.contextName, "context", "", "the name of a config context to use (env: ZARNCTL_CONTEXT)");
    global.intVar(app.verbose, "verbose", 0, "output verbosity 0-2");
    global.boolVar(app.json, "json", false, "json output (env: ZARNCTL_JSON)");
    global.boolVar(showVersion, "version", false, "show the version of zarnctl");
}

int runMain(ZarnCtl& app, const std::vector<std::string>& args) {
    // Asked by the shell on every tab: quiet whatever happens.
    if (!args.empty() && args.front() == "__complete") {
        printCompletions(app, std::vector<std::string>(args.begin() + 1, args.end()));
        return 0;
    }
    // Without a home directory there is no default file; what needs none still runs.
    auto dir = zarnConfigDir();

    app.globalFlagSet = std::make_unique<FlagSet>("zarnctl", ErrorHandling::Return, *app.stderr_);
    FlagSet& global = *app.globalFlagSet;
    global.setUsage([&app, &global] { app.showUsage(usageStream(app, global)); });
    bool showVersion = false;
    registerGlobalOptions(app, global, showVersion, dir ? *dir : "");

    if (Err err = fillUsingPrefix(global, args, "ZARNCTL")) {
        app.msg(0, "parsing", *err);
        return global.helpRequested() ? 0 : 2;
    }
    if (showVersion) {
        writeVersion(app);
        return 0;
    }
    const auto& words = global.args();
    if (words.empty()) {
        app.showUsage();
        return 0;
    }
    if (Err err = run(app, words)) {
        const auto& status = err->status();
        app.msg(0, status ? status->message : err->text());
        return 1;
    }
    return app.usageError ? 2 : 0;
}

}  // namespace zarn
