#include "cli/run.h"

#include "cli/command.h"
#include "core/text.h"
#include "render/jq_filter.h"
#include "render/json_text.h"
#include "render/secrets.h"

namespace zarn {

ZarnCtl::ZarnCtl(std::istream& in, std::ostream& out, std::ostream& err)
    : in_(&in), out_(&out), screen_(&out), err_(&err) {
    session.log = [this](int level, std::string_view line) { msg(level, line); };
}

ZarnCtl::~ZarnCtl() = default;

void ZarnCtl::filterOutput(std::unique_ptr<JqOutputBuffer> filter) {
    query = std::move(filter);
    filteredOut_ = std::make_unique<std::ostream>(query.get());
    out_ = filteredOut_.get();
}

void ZarnCtl::appendPlain(std::ostream& os, std::string_view text, bool& first) {
    if (!first) os << ' ';
    first = false;
    // Service messages and echoed words must not drive the terminal.
    os << escapeControls(text);
}

namespace {

// A column the answer does not have is a mistake on the command line.
Err asUsageError(ZarnCtl& app, Err err) {
    if (!err || err->kind() != ErrorKind::Usage) return err;
    reportUsageError(app, err->text());
    return {};
}

std::string_view kindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Usage: return "usage";
        case ErrorKind::Config: return "config";
        case ErrorKind::Connection: return "connection";
        case ErrorKind::Service: return "service";
        case ErrorKind::Interrupted: return "interrupted";
        case ErrorKind::Local: break;
    }
    return "local";
}

}  // namespace

void ZarnCtl::startDryRun() {
    if (session.dryRun) return;
    session.dryRun = [this](std::string_view method, const google::protobuf::Message& request) {
        std::string line = "{\"method\":";
        appendJsonString(line, method);
        auto json = redactedJson(request);
        line += ",\"request\":" + (json ? *json : std::string("{}")) + "}\n";
        *out_ << line;
    };
}

Err ZarnCtl::print(const google::protobuf::Message& message) {
    if (session.dryWrites > 0) return {};
    return asUsageError(*this, writeMessage(*out_, message, output));
}

bool ZarnCtl::refusesColumns(const PagedAnswer& answer) {
    if (!answer.columnError()) return false;
    (void)asUsageError(*this, answer.columnError());
    return true;
}

Err ZarnCtl::print(const PagedAnswer& answer) {
    if (session.dryWrites > 0) return {};
    if (answer.columnError()) return asUsageError(*this, answer.columnError());
    answer.write(*out_);
    return {};
}

Err ZarnCtl::print(const Record& record) {
    if (session.dryWrites > 0) return {};
    if (output.format == OutputFormat::Table)
        return asUsageError(*this, writeRecordsTable(*out_, {record}, recordColumns(record), output.table));
    return writeRecord(*out_, record, jsonOutput());
}

Err ZarnCtl::print(const std::vector<Record>& records, const Record& kind, const std::vector<std::string>& defaults,
                   bool list) {
    if (session.dryWrites > 0) return {};
    if (output.format == OutputFormat::Table) {
        auto columns = recordColumns(records.empty() ? kind : records.front());
        TableSettings table = output.table;
        if (table.columns.empty() && !defaults.empty()) table.columns = defaults;
        return asUsageError(*this, writeRecordsTable(*out_, records, columns, table));
    }
    if (!list && records.size() == 1) return writeRecord(*out_, records.front(), jsonOutput());
    return writeRecords(*out_, records, jsonOutput());
}

bool ZarnCtl::jsonErrors() const {
    if (json || output.format == OutputFormat::Json) return true;
    const std::string& word = outputShortWord.empty() ? outputWord : outputShortWord;
    return word == "json";
}

void ZarnCtl::printJsonError(ErrorKind kind, std::string_view message, std::string_view code) {
    if (errorPrinted) return;
    errorPrinted = true;
    std::string line = "{\"error\":{\"message\":";
    appendJsonString(line, message);
    line += ",\"kind\":";
    appendJsonString(line, kindName(kind));
    if (!code.empty()) {
        line += ",\"code\":";
        appendJsonString(line, code);
    }
    line += "}}\n";
    *err_ << line;
    err_->flush();
}

void printGlobalOptions(ZarnCtl& app, std::ostream& os) {
    if (!app.globalFlagSet) return;
    os << "\nglobal options:\n";
    app.globalFlagSet->printDefaults(os);
}

std::ostream& usageStream(ZarnCtl& app, const FlagSet& set) {
    return set.helpRequested() ? app.out() : app.err();
}

void ZarnCtl::fillSession() {
    session.address = keyConfig.remoteAddr;
    session.disableTls = keyConfig.disableTls;
    session.apiKey = keyConfig.apiKey;
    session.sessionToken = sessionToken;
}

}  // namespace zarn
