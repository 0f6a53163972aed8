/*
 * Routes a command's answers to standard output in the chosen format, and the program's own
 * messages to standard error. The print overloads write to out_, which filterOutput can point at
 * the -jq filter. They succeed without printing once session.dryWrites is above zero. startDryRun
 * gives the session a callback that prints requests through that same out_. fillSession copies the
 * key settings, token and retry count into the session, so it has to run again after any of them
 * change.
 */
#include "cli/run.h"

#include <algorithm>

#include "cli/command.h"
#include "config/key_source.h"
#include "service/cancel.h"
#include "core/text.h"
#include "render/jq_filter.h"
#include "render/json_text.h"
#include "render/secrets.h"

namespace zarn {

ZarnCtl::ZarnCtl(std::istream& in, std::ostream& out, std::ostream& err)
    : in_(&in), out_(&out), screen_(&out), err_(&err) {
    // The callback holds this, which stays valid because a ZarnCtl cannot be copied and owns the
    // session that stores it.
    session.log = [this](int level, std::string_view line) { msg(level, line); };
}

ZarnCtl::~ZarnCtl() = default;

void ZarnCtl::filterOutput(std::unique_ptr<JqOutputBuffer> filter) {
    query = std::move(filter);
    // The stream only points at the buffer that query owns. filteredOut_ is declared after query,
    // so it is destroyed first and never outlives its buffer.
    filteredOut_ = std::make_unique<std::ostream>(query.get());
    out_ = filteredOut_.get();
}

void ZarnCtl::appendPlain(std::ostream& os, std::string_view text, bool& first) {
    if (!first) os << ' ';
    first = false;
    // Service messages and echoed words must not drive the terminal.
    os << escapeControls(text);
}

void ZarnCtl::startDryRun() {
    if (session.dryRun) return;
    // out_ is looked up when a request is printed, so a filter installed after this call still
    // applies. A request that cannot be turned into JSON is shown as {}, which keeps the line
    // parseable.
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
    return writeMessage(*out_, message, output);
}

Err ZarnCtl::printListing(const google::protobuf::Message& message) {
    if (session.dryWrites > 0) return {};
    return writeMessage(*out_, message, output, true);
}

Err ZarnCtl::print(const PagedAnswer& answer) {
    if (session.dryWrites > 0) {
        // What the listing wrote as its pages came is not printed either.
        if (query && output.jsonStream) query->dropUnfinishedLine();
        return {};
    }
    // Checked before writing, so a wrong column name leaves no partial table behind.
    if (answer.columnError()) return answer.columnError();
    answer.write(*out_);
    return {};
}

Err ZarnCtl::print(const Record& record) {
    if (session.dryWrites > 0) return {};
    if (output.format == OutputFormat::Table)
        return writeRecordsTable(*out_, {record}, recordColumns(record), output.table);
    return writeRecord(*out_, record, jsonOutput());
}

Err ZarnCtl::print(const std::vector<Record>& records, const Record& kind, const std::vector<std::string>& defaults,
                   bool list) {
    if (session.dryWrites > 0) return {};
    if (output.format == OutputFormat::Table) {
        // With no records there is nothing to take columns from, so kind supplies them.
        auto columns = recordColumns(records.empty() ? kind : records.front());
        TableSettings table = output.table;
        if (table.columns.empty() && !defaults.empty()) table.columns = defaults;
        return writeRecordsTable(*out_, records, columns, table);
    }
    if (!list && records.size() == 1) return writeRecord(*out_, records.front(), jsonOutput());
    return writeRecords(*out_, records, jsonOutput());
}

bool ZarnCtl::jsonErrors() const {
    if (json || output.format == OutputFormat::Json) return true;
    // The settings may not be settled when an early error is reported, so the words as given
    // decide. The short option wins: -o json with -output yaml gives JSON errors.
    const std::string& word = outputShortWord.empty() ? outputWord : outputShortWord;
    return word == "json";
}

void printGlobalOptions(ZarnCtl& app, std::ostream& os) {
    if (!app.globalFlagSet) return;
    os << "\nglobal options:\n";
    app.globalFlagSet->printDefaults(os);
}

void ZarnCtl::fillSession() {
    session.address = keyConfig.remoteAddr;
    session.disableTls = keyConfig.disableTls;
    session.apiKey = keyConfig.apiKey;
    session.sessionToken = sessionToken;
    // Capped before the narrowing to int: 5000000 becomes 1000000.
    session.retries = static_cast<int>(std::min<std::int64_t>(retries, 1000000));
    // Cleared first, so a refill for an entry with a plain key does not keep the previous entry's
    // fetcher.
    session.fetchKey = nullptr;
    if (keyConfig.apiKey.empty() && keptOutsideFile(keyConfig)) {
        // The key entry is copied into the callback, so later changes to keyConfig do not alter
        // which key is fetched.
        session.fetchKey = [this, key = keyConfig]() -> Result<std::string> {
            if (trace)
                trace->line("API key of key entry " + quote(key.name) +
                            (keySourceOf(key) == KeySource::Command ? " from its key-command" : " from the keyring"));
            return fetchApiKey(key, [] { return ProcessContext::get().cancelled(); });
        };
    }
}

}  // namespace zarn
