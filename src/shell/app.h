// The central record of a run: global options, streams, the key, context and
// output settings in use, and the one connection. Every handler works on it.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/error.h"
#include "render/output.h"
#include "shell/flags.h"

namespace grpc {
class Channel;
}

namespace zarn {

// Build-time settings.
struct BuildInfo {
    static const char* version();
    static const char* commit();
    static const char* date();
    static const char* defaultRemoteAddr();
    static bool isDevelopment();  // version is exactly "dev"
};

class ZarnCtl {
public:
    ZarnCtl(std::istream& in, std::ostream& out, std::ostream& err);
    ~ZarnCtl();

    std::unique_ptr<FlagSet> globalFlagSet;
    std::string sessionToken;
    std::istream* stdin_;
    std::ostream* stdout_;
    std::ostream* stderr_;
    bool json = false;
    std::int64_t verbose = 0;
    KeyConfig keyConfig;
    ContextConfig contextConfig;
    OutputConfig outputConfig;
    std::string configPath;
    std::string contextName;

    // Why the context named by -context, ZARNCTL_CONTEXT or the file could not
    // be resolved; the commands that need a context fail with it.
    Err contextError;

    // The one connection of the run, set by dial.
    std::shared_ptr<grpc::Channel> conn;

    // Set when the run ends in a usage error that is not itself an error
    // value (an unrecognised group or command word): the exit status is 2.
    bool usageError = false;

    // Writes the values on one line to stderr when verbose reaches the level.
    template <class... Args>
    void msg(int level, const Args&... args) {
        if (verbose < level) return;
        std::ostringstream line;
        bool first = true;
        ((appendPlain(line, args, first)), ...);
        line << '\n';
        *stderr_ << line.str();
        stderr_->flush();
    }

    // The program's usage text (global usage), on stderr or the given stream.
    void showUsage();
    void showUsage(std::ostream& os);

    // Answers on stdout in the format of outputConfig.
    Err out(const google::protobuf::Message& message);
    Err out(const PagedAnswer& answer);
    Err outS(const Record& record);
    Err outS(const std::vector<Record>& records);
    bool jsonOutput() const { return outputConfig.Format == "json"; }

    // Opens the one connection (blocking, at most 10 seconds).
    Err dial();
    // The same connection, made without connecting: it connects on its first
    // call, if any (for runs that may make none, such as a help request).
    Err dialLater();

private:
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

// Where a usage text goes: standard output when the user asked for it with the
// set's help option, standard error when a usage error printed it.
std::ostream& usageStream(ZarnCtl& app, const FlagSet& set);

}  // namespace zarn
