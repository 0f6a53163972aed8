#include "app/query_option.h"

#include "render/jq_filter.h"

namespace zarn {
namespace {

// The option beside -jq that asks for another form of output, or none.
std::string conflictingOption(const ZarnCtl& app) {
    const FlagSet& words = *app.globalFlagSet;
    for (const auto& [name, value] : {std::pair{"o", &app.outputShortWord}, std::pair{"output", &app.outputWord}}) {
        if (words.isGiven(name) && *value != "json") return std::string("-") + name + " " + *value;
    }
    if (words.isGiven("columns")) return "-columns";
    if (words.isGiven("no-header")) return "-no-header";
    return {};
}

}  // namespace

Err startQuery(ZarnCtl& app) {
    if (!app.globalFlagSet->isGiven("jq")) return {};
    // JSON from here on, errors included; what the file or the environment
    // says of the output gives way.
    app.json = true;
    auto program = JqProgram::compile(app.jqExpression);
    if (!program) return Error("invalid -jq expression: " + program.error().text(), ErrorKind::Usage);
    if (std::string option = conflictingOption(app); !option.empty())
        return Error("-jq and " + option + " cannot be used together", ErrorKind::Usage);
    app.outputWord.clear();
    app.outputShortWord.clear();
    app.columnsText.clear();
    app.noHeader = false;
    (*program)->setDebugStream(&app.err());
    app.filterOutput(std::make_unique<JqOutputBuffer>(std::move(*program), app.out()));
    // A listing reaches the filter page by page, so that its parse runs
    // while the next page is asked for.
    app.output.jsonStream = &app.out();
    return {};
}

Err finishQuery(ZarnCtl& app, bool completed) {
    if (!app.query) return {};
    // A listing cut short by a failure is not an input.
    if (!completed) app.query->dropUnfinishedLine();
    Err err = app.query->finish();
    if (!err) return {};
    return Error("-jq: " + err->text(), ErrorKind::Local);
}

}  // namespace zarn
