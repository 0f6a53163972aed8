// The central record of a run: global options, streams, the key, context and
// output settings in use, and the session with the service. Every handler
// works on it.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/error.h"
#include "cli/flags.h"
#include "cli/trace.h"
#include "render/output.h"
#include "service/session.h"

namespace zarn {

class JqOutputBuffer;

class ZarnCtl {
public:
    ZarnCtl(std::istream& in, std::ostream& out, std::ostream& err);
    ~ZarnCtl();

    ZarnCtl(const ZarnCtl&) = delete;
    ZarnCtl& operator=(const ZarnCtl&) = delete;

    std::istream& in() const { return *in_; }
    std::ostream& out() const { return *out_; }
    // Standard output as the screens of init and ssh-keys draw on it: never
    // through the -jq filter.
    std::ostream& screen() const { return *screen_; }
    std::ostream& err() const { return *err_; }
    // Where the program's own lines go instead (completion keeps them quiet).
    void setErr(std::ostream& err) { err_ = &err; }

    std::unique_ptr<FlagSet> globalFlagSet;
    std::string sessionToken;
    bool json = false;
    std::int64_t verbose = 0;
    // -retries: how many more times a read is tried while the service is busy.
    std::int64_t retries = 3;
    KeyConfig keyConfig;
    ContextConfig contextConfig;
    OutputConfig outputConfig;
    // The output options as given (-output, -o, -columns, -no-header), and
    // the settings the dispatcher makes of them with the file's format.
    std::string outputWord;
    std::string outputShortWord;
    std::string columnsText;
    bool noHeader = false;
    OutputSettings output;
    std::string configPath;
    std::string contextName;

    // -jq: the expression as given, and once compiled the filter that every
    // line of standard output goes through.
    std::string jqExpression;
    std::unique_ptr<JqOutputBuffer> query;
    // Puts standard output through the filter.
    void filterOutput(std::unique_ptr<JqOutputBuffer> filter);

    // Why the configuration file could not be read or decoded; every command
    // of a group that calls the service fails with it after its command line.
    Err configError;
    // Why the context named by -context, ZARNCTL_CONTEXT or the file could not
    // be resolved; the commands that need a context fail with it.
    Err contextError;

    // The service side of the run; the first call connects.
    Session session;
    // Takes the key entry in use and the session token into the session.
    void fillSession();

    // The status of a program the run handed over to and waited for (ssh on
    // Windows): the run ends with it.
    std::optional<int> exitStatus;

    // Whether errors are printed as JSON objects: JSON output, as far as the
    // run has settled it.
    bool jsonErrors() const;

    // The trace of the run (-debug, -debug-file); null when not asked for.
    bool debug = false;
    std::string debugFile;
    std::unique_ptr<Trace> trace;

    // From now on the calls that change something are printed on stdout as
    // {"method":...,"request":...} lines instead of being sent, and answers
    // are not printed.
    void startDryRun();
    bool dryRunning() const { return static_cast<bool>(session.dryRun); }

    // Writes the values on one line to stderr when verbose reaches the level.
    template <class... Args>
    void msg(int level, const Args&... args) {
        if (verbose < level) return;
        std::ostringstream line;
        bool first = true;
        ((appendPlain(line, args, first)), ...);
        line << '\n';
        *err_ << line.str();
        err_->flush();
    }

    // Answers on stdout in the format of outputConfig.
    Err print(const google::protobuf::Message& message);
    // The answer of a listing command: its items field is printed even when
    // empty (`"networks":[]`, `networks: []`).
    Err printListing(const google::protobuf::Message& message);
    Err print(const PagedAnswer& answer);
    Err print(const Record& record);
    // kind: the columns every record of the listing has (for a table of none);
    // defaults: the columns a table shows unless -columns is given (empty: all).
    // list: false when the one record is a single resource.
    Err print(const std::vector<Record>& records, const Record& kind = {},
              const std::vector<std::string>& defaults = {}, bool list = true);
    // The columns a listing's items do not have (a usage error), checked
    // before anything is asked.
    Err checkColumns(const PagedAnswer& answer) const { return answer.columnError(); }
    bool jsonOutput() const { return output.format == OutputFormat::Json; }

private:
    std::istream* in_;
    std::ostream* out_;
    std::ostream* screen_;
    std::ostream* err_;
    std::unique_ptr<std::ostream> filteredOut_;

    static void appendPlain(std::ostream& os, std::string_view text, bool& first);
    static void appendPlain(std::ostream& os, const char* text, bool& first) {
        appendPlain(os, std::string_view(text), first);
    }
    static void appendPlain(std::ostream& os, const std::string& text, bool& first) {
        appendPlain(os, std::string_view(text), first);
    }
    static void appendPlain(std::ostream& os, const Error& error, bool& first) {
        appendPlain(os, std::string_view(error.text()), first);
    }
    template <class N>
        requires std::is_arithmetic_v<N>
    static void appendPlain(std::ostream& os, N number, bool& first) {
        appendPlain(os, std::string_view(std::to_string(number)), first);
    }
};

// Writes the global option listing after "\nglobal options:" when the global
// option set exists (the common tail of every usage text).
void printGlobalOptions(ZarnCtl& app, std::ostream& os);

}  // namespace zarn
