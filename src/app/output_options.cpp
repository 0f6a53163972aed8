#include "app/output_options.h"

#include <google/protobuf/descriptor.h>

#include <optional>

#include "cli/command.h"
#include "core/text.h"
#include "render/table.h"

namespace zarn {
namespace {

std::optional<OutputFormat> formatOf(std::string_view word) {
    if (word == "yaml") return OutputFormat::Yaml;
    if (word == "json") return OutputFormat::Json;
    if (word == "table") return OutputFormat::Table;
    return std::nullopt;
}

// The word given last on the command line wins; -o is the short form.
const std::string& givenWord(const ZarnCtl& app) {
    return app.outputShortWord.empty() ? app.outputWord : app.outputShortWord;
}

}  // namespace

std::vector<std::string> outputFormatWords() { return {"yaml", "json", "table"}; }

Err checkOutputWords(const ZarnCtl& app) {
    for (const std::string* word : {&app.outputWord, &app.outputShortWord}) {
        if (word->empty() || formatOf(*word)) continue;
        return Error("invalid output format " + quote(clipWord(*word)) + ": must be yaml, json or table", ErrorKind::Usage);
    }
    return {};
}

Err settleOutput(ZarnCtl& app) {
    OutputFormat format = formatOf(app.outputConfig.format).value_or(OutputFormat::Yaml);
    if (!givenWord(app).empty()) format = *formatOf(givenWord(app));
    if (app.json) format = OutputFormat::Json;
    // The table options ask for a table unless a format is named on the
    // command line or in the environment (the file's format does not count).
    const bool named = !givenWord(app).empty() || app.json;
    if (!named && (!app.columnsText.empty() || app.noHeader)) format = OutputFormat::Table;
    app.output.format = format;
    app.output.table.header = !app.noHeader;
    if (format != OutputFormat::Table && (!app.columnsText.empty() || app.noHeader)) {
        const char* option = app.columnsText.empty() ? "-no-header" : "-columns";
        return Error(std::string(option) + " applies to table output only (-output table)", ErrorKind::Usage);
    }
    if (app.columnsText.empty()) return {};
    auto columns = parseColumnList(app.columnsText);
    if (!columns) return Error(columns.error().text(), ErrorKind::Usage);
    app.output.table.columns = std::move(*columns);
    // A change is not sent when its answer lacks a column asked for.
    app.session.checkAnswer = [&app](const google::protobuf::Descriptor* answer) -> Err {
        const TableShape shape = tableShape(answer);
        if (shape.row->field_count() == 0) return {};  // an empty answer prints nothing
        Err err = checkColumns(app.output.table.columns, knownColumns(shape.row));
        if (!err) return {};
        return Error(err->text(), ErrorKind::Usage);
    };
    return {};
}

}  // namespace zarn
