// The built zarn-emulator as a child process for end-to-end tests: started on
// a free port, with the address and key it prints read back, stopped by its
// own pid, and a configuration in a TempHome that points zarnctl at it.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_home.h"

namespace zarn::test {

class Emulator {
public:
    // Starts zarn-emulator listening on 127.0.0.1:0 with the given further
    // options and environment, and waits for the lines it prints on start:
    // "address HOST:PORT", and "api-key KEY" unless a key was given (with
    // --api-key or ZARN_EMULATOR_API_KEY) or known: the key of a state file
    // that holds keys already, for which it prints none. started() tells
    // whether they came.
    explicit Emulator(std::vector<std::string> options = {}, std::map<std::string, std::string> env = {},
                      std::string knownKey = "");
    ~Emulator();  // kills the emulator if it still runs

    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    bool started() const { return !address_.empty() && !apiKey_.empty(); }
    // What the emulator printed so far, for assertion messages.
    std::string describeStart() const;
    // What it printed on standard output so far.
    std::string printedSoFar() const;
    // What it wrote on standard error so far (with --log-calls, the call log).
    std::string loggedSoFar() const;

    const std::string& address() const { return address_; }  // host:port as printed
    const std::string& apiKey() const { return apiKey_; }     // the given or printed key
    pid_t pid() const { return process_->pid(); }

    // A plaintext context for this emulator with its key; ids left empty.
    TestContext context() const;

    // SIGTERM, then waits for the end (a clean stop exits with status 0).
    RunResult stop();
    // SIGKILL, then waits: the emulator gets no chance to tidy up.
    RunResult kill();

private:
    RunResult endWith(int signal);

    std::unique_ptr<Process> process_;
    std::string address_;
    std::string apiKey_;
};

}  // namespace zarn::test
