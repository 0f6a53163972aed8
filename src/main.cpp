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

// The run, once it exists: a failed write is reported as its other errors are.
zarn::ZarnCtl* gApp = nullptr;

void reportWriteError(int error) {
    const std::string text = zarn::writeErrorText(error);
    if (gApp && gApp->jsonErrors()) {
        gApp->printJsonError(zarn::ErrorKind::Local, text);
        return;
    }
    std::cerr << text << '\n';
}

// Flushes the answer, reports a failed write (status 1), and ends the process
// without the libraries' teardown: the connection, still open, and gRPC's
// threads end with the process, and nothing of theirs is left to flush.
[[noreturn]] void finish(int status) {
    std::cout.flush();
    if (const int error = gStdout.writeErrno()) {
        reportWriteError(error);
        if (status == 0) status = 1;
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
    zarn::FlagSet::setExitHandler(finish);

    zarn::ZarnCtl app(std::cin, std::cout, std::cerr);
    gApp = &app;
    int status = zarn::runMain(app, zarn::commandLineWords(argc, argv));
    // A run ended by an interrupt reports it as a process killed by the signal would.
    if (int signal = zarn::ProcessContext::get().signalReceived()) status = 128 + signal;
    finish(status);
}
