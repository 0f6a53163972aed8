#include "cli/run.h"

#include "core/text.h"

namespace zarn {

ZarnCtl::ZarnCtl(std::istream& in, std::ostream& out, std::ostream& err)
    : in_(&in), out_(&out), err_(&err) {
    session.log = [this](int level, std::string_view line) { msg(level, line); };
}

ZarnCtl::~ZarnCtl() = default;

void ZarnCtl::appendPlain(std::ostream& os, std::string_view text, bool& first) {
    if (!first) os << ' ';
    first = false;
    // Service messages and echoed words must not drive the terminal.
    os << escapeControls(text);
}

Err ZarnCtl::print(const google::protobuf::Message& message) {
    return writeMessage(*out_, message, jsonOutput());
}

Err ZarnCtl::print(const PagedAnswer& answer) {
    answer.write(*out_);
    return {};
}

Err ZarnCtl::print(const Record& record) { return writeRecord(*out_, record, jsonOutput()); }

Err ZarnCtl::print(const std::vector<Record>& records) {
    return writeRecords(*out_, records, jsonOutput());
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
    session.address = keyConfig.RemoteAddr;
    session.disableTls = keyConfig.DisableTLS;
    session.apiKey = keyConfig.ApiKey;
    session.sessionToken = sessionToken;
}

}  // namespace zarn
