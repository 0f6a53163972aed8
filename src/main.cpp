// zarnctl: one command per process.
#include <grpc/support/log.h>
#include <google/protobuf/stubs/logging.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/console.h"
#include "service/cancel.h"
#include "app/dispatch.h"
#include "cli/flags.h"
#include "cli/stdout_buffer.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Only the program's own lines reach standard error.
void silenceLibraryLogs() {
    gpr_set_log_function([](gpr_log_func_args*) {});
    google::protobuf::SetLogHandler(nullptr);
}

// A reader that went away ends the run at once and silently.
[[noreturn]] void endOnBrokenPipe() {
    std::cerr.flush();
    std::_Exit(zarn::kBrokenPipeStatus);
}

zarn::FdOutputBuffer gStdout(1, endOnBrokenPipe);

// Flushes the answer, reports a failed write (status 1) as the run's other
// failures are, and ends the process without the libraries' teardown: the
// connection, still open, and gRPC's threads end with the process, and nothing
// of theirs is left to flush.
[[noreturn]] void finish(zarn::ZarnCtl& app, int status) {
    std::cout.flush();
    // One error object per run: after one, a failed write is not reported.
    if (const int error = gStdout.writeErrno(); error && (status == 0 || !app.jsonErrors())) {
        const int written = zarn::reportFailure(app, zarn::Error(zarn::writeErrorText(error)));
        if (status == 0) status = written;
    }
    std::cerr.flush();
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // _Exit below skips the leak check a normal exit runs in a sanitizer build.
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    zarn::reserveStandardStreams();
    zarn::prepareConsole();
    // Signals are blocked before gRPC starts threads, so only the watcher takes them.
    zarn::ProcessContext::get().installSignalWatcher();
    silenceLibraryLogs();
    std::ios::sync_with_stdio(false);
    // A closed pipe shows as EPIPE from write, handled by gStdout.
    zarn::ignoreBrokenPipeSignal();
    std::cout.rdbuf(&gStdout);

    zarn::ZarnCtl app(std::cin, std::cout, std::cerr);
    finish(app, zarn::runMain(app, zarn::commandLineWords(argc, argv)));
}
