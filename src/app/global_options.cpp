/*
 * Keeps the program's own options in one table and ties each of them to a field of the ZarnCtl
 * record. globalOptions() builds the list for this build, registerGlobalOptions() picks the target
 * field for each entry by its name, and bindOption() passes that target to the FlagSet call that
 * fits the option's type. checkRetries() reads a field the parser fills, so it is of use only
 * after parsing.
 */
#include "app/global_options.h"

#include <string>
#include <string_view>


#include "core/build_info.h"

namespace zarn {
namespace {

// Stands apart from the table so that globalOptions() can add it by condition; registration walks
// the same list, so where it is not listed it is not registered either.
constexpr OptionDecl kSessionOption =
    textOption("session", "temporary authentication session token (env: ZARNCTL_SESSION)");

// The last argument of intOption is the default as text: "3" for retries, while verbose gives none
// and starts at 0.
constexpr OptionDecl kGlobalOptions[] = {
    textOption("config", "the path to a config file to use (env: ZARNCTL_CONFIG)", {}, ArgKind::File),
    textOption("context", "the name of a config context to use (env: ZARNCTL_CONTEXT)", {}, ArgKind::ContextName),
    intOption("verbose", "output verbosity 0-2"),
    switchOption("json", "json output (env: ZARNCTL_JSON)"),
    textOption("jq", "filter the JSON answer with a jq expression (strings print raw)"),
    switchOption("version", "show the version of zarnctl"),
    textOption("output", "output format: yaml, json or table (env: ZARNCTL_OUTPUT)", {}, ArgKind::OutputFormat),
    textOption("o", "short for -output", {}, ArgKind::OutputFormat),
    textOption("columns", "table columns, by the field names of the JSON form, comma-separated", {},
               ArgKind::ColumnList),
    switchOption("no-header", "print tables without their header row"),
    switchOption("debug", "write a trace of the calls to standard error, secrets redacted (env: ZARNCTL_DEBUG)"),
    textOption("debug-file", "append the trace of the calls to this file instead", {}, ArgKind::File),
    intOption("retries", "attempts after a read the service could not serve (env: ZARNCTL_RETRIES)", "3"),
};

// Where each option's value goes: a field of the record.
struct Targets {
    // One of the three pointers is set, the one that fits the option's type; bindOption() does not
    // touch the other two.
    std::string* text = nullptr;
    std::int64_t* number = nullptr;
    bool* on = nullptr;
};

void bindOption(FlagSet& set, const OptionDecl& option, const Targets& to, const std::string& def) {
    std::string name(option.name), help(option.help);
    switch (option.type) {
        case OptionType::Text: set.stringVar(*to.text, name, def, help); break;
        case OptionType::Integer:
            // An empty default becomes 0 without reaching stoll, which throws on text that has no
            // number; "3" becomes 3.
            set.intVar(*to.number, name, option.def.empty() ? 0 : std::stoll(std::string(option.def)), help);
            break;
        case OptionType::Switch: set.boolVar(*to.on, name, false, help); break;
        default: break;  // the program's own options are of these three kinds
    }
}

}  // namespace

std::vector<OptionDecl> globalOptions() {
    std::vector<OptionDecl> options;
    if (BuildInfo::isDevelopment()) options.push_back(kSessionOption);
    options.insert(options.end(), std::begin(kGlobalOptions), std::end(kGlobalOptions));
    return options;
}

void registerGlobalOptions(ZarnCtl& app, FlagSet& set, bool& showVersion, const std::string& configPath) {
    for (const OptionDecl& option : globalOptions()) {
        const std::string_view name = option.name;
        Targets to;
        std::string def;
        if (name == "session") to.text = &app.sessionToken;
        // The one option whose default comes from the caller. The braces set text, the first
        // member, and def stays empty for the other text options.
        if (name == "config") to = {&app.configPath}, def = configPath;
        if (name == "context") to.text = &app.contextName;
        if (name == "verbose") to.number = &app.verbose;
        if (name == "json") to.on = &app.json;
        if (name == "jq") to.text = &app.jqExpression;
        if (name == "version") to.on = &showVersion;
        if (name == "output") to.text = &app.outputWord;
        if (name == "o") to.text = &app.outputShortWord;
        if (name == "columns") to.text = &app.columnsText;
        if (name == "no-header") to.on = &app.noHeader;
        if (name == "debug") to.on = &app.debug;
        if (name == "debug-file") to.text = &app.debugFile;
        if (name == "retries") to.number = &app.retries;
        // A target must be set by now, since bindOption() dereferences it unchecked: a new row in
        // the table needs its own name line above, with the pointer for its type.
        bindOption(set, option, to, def);
    }
}

Err checkRetries(const ZarnCtl& app) {
    // 0 passes and means a single attempt; -1 is refused.
    if (app.retries >= 0) return {};
    return Error("-retries must be 0 or more", ErrorKind::Usage);
}

}  // namespace zarn
