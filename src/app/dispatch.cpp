#include "app/dispatch.h"

#include <string_view>

#include "app/catalog.h"
#include "app/completion.h"
#include "app/global_options.h"
#include "app/manpage.h"
#include "app/option_placement.h"
#include "app/output_options.h"
#include "app/query_option.h"
#include "cli/command.h"
#include "config/key_env.h"
#include "core/build_info.h"
#include "core/text.h"
#include "groups/init.h"
#include "service/cancel.h"

namespace zarn {
namespace {

void writeVersion(ZarnCtl& app) {
    app.out() << "zarnctl version " << BuildInfo::version() << ", commit " << BuildInfo::commit()
                 << ", built at " << BuildInfo::date() << '\n';
    app.out().flush();
}

// help [GROUP [COMMAND]]: the usage asked for, on stdout, with no
// configuration read. The group runs with its help option alone, which prints
// the usage and ends the run before anything else.
Err showHelp(ZarnCtl& app, const std::vector<std::string>& words) {
    const GroupEntry* group = words.size() > 1 ? findGroupEntry(words[1]) : nullptr;
    if (!group) {
        showUsage(app, app.out());
        return {};
    }
    std::vector<std::string> helpWords{words[1]};
    // A group that acts without a command word has no command form.
    if (words.size() > 2 && !group->defaultCommand.empty() && findCommand(group->commands(), words[2]))
        helpWords.push_back(words[2]);
    helpWords.push_back("-h");
    return group->run(app, helpWords);
}

Err runInit(ZarnCtl& app, const std::vector<std::string>& words) {
    FlagSet set("init", ErrorHandling::Exit, app.err());
    set.setUsage([&app, &set] { showUsage(app, usageStream(app, set)); });
    InitAnswers answers;
    registerInitOptions(app, set, answers);
    set.setInterspersed(true);
    set.setOtherNames(app.globalFlagSet->names());
    set.parse(std::vector<std::string>(words.begin() + 1, words.end()));
    refuseLeftoverWords(app, set.args(), 0);
    return runConfigInitCommand(app, answers);
}

// Loads the file and takes over the resolved context, its key and the output
// format. A file that exists but cannot be read or decoded is an error; a
// context that cannot be resolved is kept for the commands that need one.
Err resolveContext(ZarnCtl& app) {
    LoadFailure failure;
    auto config = loadConfig(app.configPath, &failure);
    if (!config) {
        if (!failure.notFound) return loadConfigError(config.error());
        app.msg(1, "could not load configuration:", config.error());
        if (!app.contextName.empty()) {
            app.contextError = resolveContextError(Error("context " + quote(clipWord(app.contextName)) + " not found"));
        }
        return {};
    }
    app.outputConfig.format = config->output.format;
    auto found = config->findByName(app.contextName);
    if (found.error) {
        app.contextError = resolveContextError(*found.error);
        return {};
    }
    app.contextConfig = found.context;
    app.keyConfig = found.key;
    app.msg(2, "using context", app.contextConfig.name);
    return {};
}

// Whether a help option is among the words; the group or command option set
// then prints the usage.
bool asksForHelp(const std::vector<std::string>& words) {
    for (const auto& word : words) {
        if (word == "-h" || word == "--h" || word == "-help" || word == "--help") return true;
    }
    return false;
}

bool hasCredentials(const ZarnCtl& app) { return !app.keyConfig.apiKey.empty() || !app.sessionToken.empty(); }

// A key or token that a request header cannot carry, named by where it came
// from and never shown.
Err credentialError(const ZarnCtl& app) {
    if (!canTravelAsHeader(app.keyConfig.apiKey)) {
        std::string where = apiKeyFromEnvironment() ? "ZARNCTL_API_KEY" : "key entry " + quote(app.keyConfig.name);
        return Error("the API key of " + where + " holds a character that is not allowed");
    }
    if (!canTravelAsHeader(app.sessionToken))
        return Error("the session token (-session, ZARNCTL_SESSION) holds a character that is not allowed");
    return {};
}

Error noKeyError(const ZarnCtl& app) {
    return Error("no API key configured: run \"zarnctl init\" (configuration file: " + app.configPath + ")",
                 ErrorKind::Config);
}

// What an error the run ends with is about, for errors printed as data: an
// interrupt ends whatever was under way, else the error says.
ErrorKind errorKind(const Error& error) {
    if (ProcessContext::get().signalReceived()) return ErrorKind::Interrupted;
    return error.kind();
}

// The line a failed run prints: a status error shows its message alone.
void reportFailure(ZarnCtl& app, const Error& error) {
    const auto& status = error.status();
    const std::string& line = status ? status->message : error.text();
    if (!app.jsonErrors()) return app.msg(0, line);
    std::string code;
    for (const Error* at = &error; at && code.empty(); at = at->cause())
        if (at->status()) code = rpcCodeName(at->status()->code);
    ErrorKind kind = errorKind(error);
    if (kind != ErrorKind::Service) code.clear();
    app.printJsonError(kind, line, code);
}

// -debug and -debug-file: the trace watches the session's calls. A file that
// cannot be opened ends the run before anything is sent.
Err startTrace(ZarnCtl& app) {
    if (!app.debug && app.debugFile.empty()) return {};
    app.trace = std::make_unique<Trace>();
    if (!app.debugFile.empty()) ZARN_TRY(app.trace->openFile(app.debugFile));
    app.session.observer = app.trace.get();
    return {};
}

// What the trace says of the run before its first call.
void traceSession(ZarnCtl& app) {
    if (!app.trace) return;
    app.trace->line("configuration " + app.configPath + ", context " +
                    (app.contextConfig.name.empty() ? std::string("(none)") : quote(app.contextConfig.name)));
    app.trace->line("address " + app.session.target() + (app.session.disableTls ? ", plaintext" : ", TLS"));
}

}  // namespace

Err run(ZarnCtl& app, const std::vector<std::string>& words) {
    app.msg(1, "running zarnctl");
    const std::string& w0 = words.front();
    if (w0 == "help") return showHelp(app, words);
    if (w0 == "init") return runInit(app, words);
    if (w0 == "completion") return runCompletionCommand(app, words);
    if (w0 == "__man") return writeManPage(app, app.out());
    if (w0 == "version") {
        writeVersion(app);
        return {};
    }

    const GroupEntry* group = findGroupEntry(w0);
    if (!group) {
        app.usageError = true;
        if (app.jsonErrors()) {
            app.printJsonError(ErrorKind::Usage, "unknown group " + quote(w0));
            return {};
        }
        suggestWord(app, "group", w0, groupWords());
        showUsage(app, app.err());
        app.usageError = true;
        return {};
    }
    Err resolved = resolveContext(app);
    // -json holds whether or not a file was loaded or a context resolved.
    if (app.json) app.outputConfig.format = "json";
    if (resolved) {
        // A listing asked for is printed without the context's defaults.
        if (!asksForHelp(words)) return resolved;
        app.msg(1, *resolved);
    }
    if (!settleOutput(app) && !asksForHelp(words)) return {};
    if (group->stage == GroupStage::Configured) return group->run(app, words);

    if (Err err = applyKeyEnvironment(app.keyConfig)) {
        // A malformed variable is a usage error, as a malformed option is.
        if (app.jsonErrors()) {
            app.printJsonError(ErrorKind::Usage, "parsing " + err->text());
        } else {
            app.msg(0, "parsing", *err);
        }
        app.usageError = true;
        return {};
    }
    // The command checks its words first; its first call connects, or fails
    // with the reason it may not.
    app.fillSession();
    traceSession(app);
    if (app.contextError) {
        app.session.refusal = app.contextError;
    } else if (!hasCredentials(app)) {
        app.session.refusal = noKeyError(app);
    } else {
        app.session.refusal = credentialError(app);
    }
    struct CloseOnReturn {
        ZarnCtl& app;
        ~CloseOnReturn() { app.session.channel.reset(); }
    } close{app};
    return group->run(app, words);
}

namespace {

int runArguments(ZarnCtl& app, const std::vector<std::string>& args) {
    // Without a home directory there is no default file; what needs none still runs.
    auto defaultPath = defaultConfigPath();

    app.globalFlagSet = std::make_unique<FlagSet>("zarnctl", ErrorHandling::Return, app.err());
    FlagSet& global = *app.globalFlagSet;
    global.setUsage([&app, &global] { showUsage(app, usageStream(app, global)); });
    bool showVersion = false;
    registerGlobalOptions(app, global, showVersion, defaultPath ? *defaultPath : "");

    // A parse failure is an error object when JSON output is asked for.
    FlagSet::setFailureReporter([&app](std::string_view message) {
        if (!app.jsonErrors()) return false;
        app.printJsonError(ErrorKind::Usage, message);
        return true;
    });
    if (Err err = fillUsingPrefix(global, hoistGlobalOptions(args), "ZARNCTL")) {
        if (app.jsonErrors()) {
            app.printJsonError(ErrorKind::Usage, "parsing " + err->text());
        } else {
            app.msg(0, "parsing", *err);
        }
        return global.helpRequested() ? 0 : 2;
    }
    if (!checkOutputWords(app) || !startQuery(app)) return 2;
    if (Err err = startTrace(app)) {
        reportFailure(app, *err);
        return 1;
    }
    if (showVersion) {
        writeVersion(app);
        return 0;
    }
    app.sessionToken = withoutLineEnd(app.sessionToken);
    const auto& words = global.args();
    if (words.empty()) {
        showUsage(app, app.err());
        return 0;
    }
    if (Err err = run(app, words)) {
        if (app.usageError) return 2;  // reported already, where it was found
        reportFailure(app, *err);
        return 1;
    }
    return app.usageError ? 2 : 0;
}

}  // namespace

int runMain(ZarnCtl& app, const std::vector<std::string>& args) {
    // Asked by the shell on every tab: quiet whatever happens.
    if (!args.empty() && args.front() == "__complete") {
        printCompletions(app, std::vector<std::string>(args.begin() + 1, args.end()));
        return 0;
    }
    const int status = runArguments(app, args);
    // A failure of the filter counts once the command itself succeeded.
    if (Err err = finishQuery(app); err && status == 0) {
        reportFailure(app, *err);
        return 1;
    }
    return status;
}

}  // namespace zarn
