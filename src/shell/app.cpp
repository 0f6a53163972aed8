/*
 * Writes what a run prints: answers go to stdout through the render functions, usage texts and
 * messages to the stream their caller picks. The JSON choice is read from outputConfig at each
 * write, so it must be settled before the first answer. The global usage takes its group lines
 * from the catalog and its option lines from globalFlagSet, which may still be null.
 */
#include "shell/app.h"

#include <grpcpp/channel.h>

#include "core/text.h"
#include "shell/catalog.h"

namespace zarn {

ZarnCtl::ZarnCtl(std::istream& in, std::ostream& out, std::ostream& err)
    : stdin_(&in), stdout_(&out), stderr_(&err) {}

ZarnCtl::~ZarnCtl() = default;

void ZarnCtl::appendPlain(std::ostream& os, std::string_view text, bool& first) {
    // msg passes the same flag for all its values, so a space goes before each value but the
    // first.
    if (!first) os << ' ';
    first = false;
    // Service messages and echoed words must not drive the terminal.
    os << escapeControls(text);
}

Err ZarnCtl::out(const google::protobuf::Message& message) {
    return writeMessage(*stdout_, message, jsonOutput());
}

// The answer writes itself, without the JSON choice, and this overload reports no error.
Err ZarnCtl::out(const PagedAnswer& answer) {
    answer.write(*stdout_);
    return {};
}

Err ZarnCtl::outS(const Record& record) { return writeRecord(*stdout_, record, jsonOutput()); }

Err ZarnCtl::outS(const std::vector<Record>& records) {
    return writeRecords(*stdout_, records, jsonOutput());
}

void printGlobalOptions(ZarnCtl& app, std::ostream& os) {
    if (!app.globalFlagSet) return;
    os << "\nglobal options:\n";
    app.globalFlagSet->printDefaults(os);
}

std::ostream& usageStream(ZarnCtl& app, const FlagSet& set) {
    return set.helpRequested() ? *app.stdout_ : *app.stderr_;
}

void ZarnCtl::showUsage() { showUsage(*stderr_); }

void ZarnCtl::showUsage(std::ostream& e) {
    e << "usage: \"zarnctl [global option...] <group> [group option...] [<cmd> [cmd option...]] "
         "[<sub cmd> [sub cmd option...]]\"\n"
      << "\nGet started with \"zarnctl init\" to initialise a config interactively. Use \"zarnctl "
         "config use <name>\" to switch between config contexts.\n"
      << "\nbasic groups:\n";
    for (const auto& line : groupUsageLines(true)) e << line << '\n';
    e << "\nother groups:\n";
    for (const auto& line : groupUsageLines(false)) e << line << '\n';
    printGlobalOptions(*this, e);
    e << "\nUse \"zarnctl [group [command]] -h\" for more information about a given group or command.\n";
    e.flush();
}

}  // namespace zarn
