#include "app/dispatch.h"

#include <sstream>
#include <string_view>

#include "app/catalog.h"
#include "app/completion.h"
#include "app/global_options.h"
#include "app/option_placement.h"
#include "app/output_options.h"
#include "app/query_option.h"
#include "cli/command.h"
#include "config/key_env.h"
#include "config/key_source.h"
#include "core/build_info.h"
#include "core/text.h"
#include "render/json_text.h"
#include "platform/environment.h"
#include "service/cancel.h"

namespace zarn {
namespace {

void writeVersion(ZarnCtl& app) {
    app.out() << "zarnctl version " << BuildInfo::version() << ", commit " << BuildInfo::commit()
                 << ", built at " << BuildInfo::date() << '\n';
    app.out().flush();
}

}  // namespace

Err runVersion(ZarnCtl& app, const Words&) {
    writeVersion(app);
    return {};
}

// help [GROUP [COMMAND]]: the usage asked for, on stdout, with no
// configuration read. The group runs with its help option alone, which prints
// the usage and ends the run before anything else; so does a word answered
// before configuration that has a usage of its own.
Err runHelp(ZarnCtl& app, const Words& words) {
    const FrontEntry* front = words.size() > 1 ? findFrontEntry(words[1]) : nullptr;
    if (front && !front->options.empty()) return front->run(app, {words[1], "-h"});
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

namespace {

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

bool hasCredentials(const ZarnCtl& app) { return hasApiKey(app.keyConfig) || !app.sessionToken.empty(); }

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
    if (error.kind() != ErrorKind::Help && ProcessContext::get().signalReceived()) return ErrorKind::Interrupted;
    return error.kind();
}

std::string_view kindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Usage: return "usage";
        case ErrorKind::Config: return "config";
        case ErrorKind::Connection: return "connection";
        case ErrorKind::Service: return "service";
        case ErrorKind::Interrupted: return "interrupted";
        case ErrorKind::Local:
        case ErrorKind::Help: break;
    }
    return "local";
}

int exitStatus(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Help: return 0;
        case ErrorKind::Usage: return 2;
        case ErrorKind::Interrupted: return 128 + ProcessContext::get().signalReceived();
        default: return 1;
    }
}

// A usage error is shown as it was made: the prefixes of the commands that
// carried it up say nothing the user can mend.
const Error& asMade(const Error& error) {
    const Error* at = &error;
    while (at->kind() == ErrorKind::Usage && at->cause() && at->cause()->kind() == ErrorKind::Usage) at = at->cause();
    return *at;
}

// The remote call the error comes from, if any: the error itself or the first
// cause that a call made.
const Error* failedCall(const Error& error) {
    for (const Error* at = &error; at; at = at->cause())
        if (at->attempts() > 0) return at;
    return nullptr;
}

// {"error":{"message","kind","code","attempts","requestId"}} on one line: the
// attempts when a call was made more than once, the request ID when the
// service's last answer carried one.
void printJsonError(std::ostream& os, ErrorKind kind, std::string_view message, std::string_view code,
                    const Error* call) {
    std::string line = "{\"error\":{\"message\":";
    appendJsonString(line, message);
    line += ",\"kind\":";
    appendJsonString(line, kindName(kind));
    if (!code.empty()) {
        line += ",\"code\":";
        appendJsonString(line, code);
    }
    if (call && call->attempts() > 1) line += ",\"attempts\":" + std::to_string(call->attempts());
    if (call && !call->requestId().empty()) {
        line += ",\"requestId\":";
        appendJsonString(line, call->requestId());
    }
    line += "}}\n";
    os << line;
}

std::string rpcCode(const Error& error) {
    for (const Error* at = &error; at; at = at->cause())
        if (at->status()) return rpcCodeName(at->status()->code);
    return {};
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

// After a parse failure the environment is not read; the output it asks for
// (ZARNCTL_JSON, ZARNCTL_OUTPUT) still decides how the failure is printed.
void takeOutputFromEnvironment(FlagSet& global) {
    for (const char* name : {"json", "output"}) {
        if (global.isSet(name)) continue;
        const std::string text = environmentVariable(envVarName("ZARNCTL", name).c_str());
        if (!text.empty()) (void)global.setFromText(name, text);
    }
}

// The global options' parse failure: the parser's line and usage, then the
// "parsing" line; a malformed ZARNCTL_* variable is the "parsing" line alone.
Error globalOptionError(const Error& err) {
    if (err.kind() == ErrorKind::Help) return err;
    if (err.kind() != ErrorKind::Usage) return Error("parsing " + err.text(), ErrorKind::Usage);
    Error error = err;
    return error.thenSay("parsing " + err.text());
}

// The global options parsed (from anywhere on the line), then the dispatcher.
Err runWithGlobalOptions(ZarnCtl& app, const std::vector<std::string>& args, const bool& showVersion) {
    SplitWords split = hoistGlobalOptions(args);
    FlagSet& global = *app.globalFlagSet;
    if (Err err = fillUsingPrefix(global, split.options, "ZARNCTL")) {
        takeOutputFromEnvironment(global);
        return globalOptionError(*err);
    }
    ZARN_TRY(checkOutputWords(app));
    ZARN_TRY(startQuery(app));
    ZARN_TRY(checkRetries(app));
    ZARN_TRY(startTrace(app));
    if (showVersion) {
        writeVersion(app);
        return {};
    }
    app.sessionToken = withoutLineEnd(app.sessionToken);
    std::vector<std::string> words = global.args();
    words.insert(words.end(), split.rest.begin(), split.rest.end());
    if (words.empty()) {
        showUsage(app, app.err());
        return {};
    }
    return run(app, words);
}

}  // namespace

Err run(ZarnCtl& app, const std::vector<std::string>& words) {
    app.msg(1, "running zarnctl");
    const std::string& w0 = words.front();
    if (const FrontEntry* front = findFrontEntry(w0)) return front->run(app, words);

    const GroupEntry* group = findGroupEntry(w0);
    if (!group) {
        Error error("unknown group " + quote(clipWord(w0)), ErrorKind::Usage);
        std::ostringstream usage;
        showUsage(app, usage);
        return suggestWord(error, "group", w0, groupWords()).thenPrint(usage.str());
    }
    Err resolved = resolveContext(app);
    // -json holds whether or not a file was loaded or a context resolved.
    if (app.json) app.outputConfig.format = "json";
    if (resolved) {
        // A listing asked for is printed without the context's defaults; a
        // command that calls the service checks its command line first.
        if (asksForHelp(words)) {
            app.msg(1, *resolved);
        } else if (group->stage == GroupStage::Configured) {
            return resolved;
        } else {
            app.configError = resolved;
        }
    }
    if (Err err = settleOutput(app); err && !asksForHelp(words)) return err;
    if (group->stage == GroupStage::Configured) return group->run(app, words);

    // A malformed variable is a usage error, as a malformed option is.
    if (Err err = applyKeyEnvironment(app.keyConfig)) return Error("parsing " + err->text(), ErrorKind::Usage);
    // The group runner checks the command line, then this refusal, before the
    // command's own checks; the first call connects.
    app.fillSession();
    traceSession(app);
    if (app.configError) {
        app.session.refusal = app.configError;
    } else if (app.contextError) {
        app.session.refusal = app.contextError;
    } else if (!hasCredentials(app)) {
        app.session.refusal = noKeyError(app);
    } else {
        app.session.refusal = credentialError(app);
    }
    return group->run(app, words);
}

int runMain(ZarnCtl& app, const std::vector<std::string>& args) {
    // Asked by the shell on every tab: quiet whatever happens.
    if (!args.empty() && args.front() == "__complete") {
        printCompletions(app, std::vector<std::string>(args.begin() + 1, args.end()));
        return 0;
    }
    // Without a home directory there is no default file; what needs none still runs.
    auto defaultPath = defaultConfigPath();

    app.globalFlagSet = std::make_unique<FlagSet>("zarnctl");
    FlagSet& global = *app.globalFlagSet;
    global.setUsage([&app](std::ostream& os) { showUsage(app, os); });
    bool showVersion = false;
    registerGlobalOptions(app, global, showVersion, defaultPath ? *defaultPath : "");

    int status = 0;
    if (Err err = runWithGlobalOptions(app, args, showVersion)) {
        status = reportFailure(app, *err);
    } else if (app.exitStatus) {
        status = *app.exitStatus;
    }
    // The filter's own failure counts once the command succeeded.
    if (Err filtered = finishQuery(app, status == 0); filtered && status == 0) {
        status = reportFailure(app, *filtered);
    }
    // A run ended by an interrupt reports it as a process killed by the signal would.
    if (int signal = ProcessContext::get().signalReceived()) status = 128 + signal;
    return status;
}

int reportFailure(ZarnCtl& app, const Error& failure) {
    const Error& error = asMade(failure);
    const ErrorKind kind = errorKind(error);
    if (kind == ErrorKind::Help) {
        for (const auto& part : error.shown()) app.out() << part.text;
        app.out().flush();
        return 0;
    }
    const auto& status = error.status();
    const std::string& line = status ? status->message : error.text();
    if (app.jsonErrors()) {
        printJsonError(app.err(), kind, line, kind == ErrorKind::Service ? rpcCode(error) : std::string(),
                       failedCall(error));
    } else if (error.shown().empty()) {
        app.msg(0, line);
    } else {
        for (const auto& part : error.shown()) {
            if (part.said) {
                app.msg(0, part.text);
            } else {
                app.err() << part.text;
            }
        }
    }
    app.err().flush();
    return exitStatus(kind);
}

}  // namespace zarn
