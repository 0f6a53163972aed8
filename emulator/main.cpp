// zarn-emulator: starts the local service and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pthread.h>
#include <sstream>

#include "ids.h"
#include "options.h"
#include "runtime.h"
#include "server.h"

namespace {

using zarn::Err;
using zarn::Error;
using zarn::Result;

// An empty file counts as success. The stream insertion then marks text as failed, but str() still
// gives an empty string, so the error covers just a file that can't be opened.
Result<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error("could not read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int fail(const std::string& message, int status) {
    std::fprintf(stderr, "zarn-emulator: %s\n", message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    namespace emu = zarn::emu;
    auto options = emu::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::fprintf(stderr, "zarn-emulator: %s\n\n%s", options.error().text().c_str(), emu::kUsage);
        return 2;
    }
    if (options->help) {
        std::fputs(emu::kUsage, stdout);
        return 0;
    }

    // The server's threads inherit this mask, so the signals reach only sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    emu::ListenOptions listen;
    listen.address = options->listen;
    listen.logCalls = options->logCalls;
    if (!options->tlsCertFile.empty()) {
        auto cert = readFile(options->tlsCertFile);
        if (!cert) return fail(cert.error().text(), 1);
        auto key = readFile(options->tlsKeyFile);
        if (!key) return fail(key.error().text(), 1);
        listen.tlsCertPem = *cert;
        listen.tlsKeyPem = *key;
    }

    emu::RuntimeOptions runtimeOptions;
    runtimeOptions.statePath = options->statePath;
    runtimeOptions.transitionDelayMs = options->transitionDelayMs;
    runtimeOptions.externalAddresses = options->externalAddresses;
    runtimeOptions.seedSshKeys = options->seedSshKeys;
    runtimeOptions.seedApiKeys = options->seedApiKeys;
    runtimeOptions.faults = options->faults;
    emu::Runtime runtime(runtimeOptions);
    std::string generatedKey;
    if (Err err = runtime.start(options->apiKey, options->seedProjects, &generatedKey)) return fail(err->text(), 1);

    emu::EmulatorServer server(runtime);
    if (Err err = server.start(listen)) return fail(err->text(), 1);

    // The one place a key is shown: the key the user needs, generated for them.
    std::printf("address %s\n", server.address().c_str());
    if (!generatedKey.empty()) std::printf("api-key %s\n", generatedKey.c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    std::fprintf(stderr, "zarn-emulator: stopped on %s\n", received == SIGINT ? "SIGINT" : "SIGTERM");
    // Every change reached the disk before its answer left, and the calls are
    // over: what the teardown of gRPC and the state would do (join a pool of
    // threads, free every record) the kernel does at exit for nothing.
    std::fflush(nullptr);
    std::_Exit(0);
}
