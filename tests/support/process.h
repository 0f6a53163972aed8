// Runs a built program as a child process: arguments, a minimal environment,
// optional standard input, standard output and error captured apart, a
// time-out that kills only the child, and signals for a running child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zarn::test {

struct RunResult {
    int exitCode = -1;    // the exit status, or -1 when a signal ended the child
    int termSignal = 0;   // the signal that ended the child, or 0
    bool timedOut = false;  // the time-out killed the child
    std::string out;
    std::string err;
};

// The sanitizer options (ASAN_OPTIONS and the like) this process runs under,
// for children started with an environment of their own.
std::map<std::string, std::string> sanitizerOptions();

// The path of an installed program (as the shell finds it on PATH), or "" when there is none.
std::string located(const std::string& program);
bool installed(const std::string& program);

// Replaces every occurrence of `from` in the text, left to right; the
// replacements are not searched again.
void replaceAll(std::string& text, std::string_view from, std::string_view to);

// Prints a result for assertion messages: status, signal and both streams.
std::string describe(const RunResult& result);

// Secrets of the running test (API keys, session tokens, object-storage
// secrets). The output of every scanned command is searched for them; one
// found is a test failure, so that a leak in any message fails the suite.
// Texts shorter than kMinSecretSize are not tracked (they would match by chance).
// The set belongs to the test that registers it and starts empty in each test.
inline constexpr std::size_t kMinSecretSize = 6;
void registerSecret(const std::string& secret);

class Process;

class Command {
public:
    // The environment starts as PATH alone (and the sanitizer options the
    // tests run under, if any); set HOME with home() or env().
    Command(std::string program, std::vector<std::string> args);

    Command& arg(std::string word);
    Command& env(const std::string& name, std::string value);
    Command& unsetEnv(const std::string& name);
    Command& home(const std::string& path) { return env("HOME", path); }
    Command& stdinText(std::string text);
    // Standard input opened from a path for reading and writing: a FIFO so
    // opened stays open with no data, as when the writer never writes.
    Command& stdinPath(std::string path);
    Command& timeout(std::chrono::milliseconds limit);
    // Searches both outputs for the test's secrets when the command ends (every
    // zarnctl run is scanned); API keys and session tokens given through the
    // environment or the session option count as secrets of the test.
    Command& scanForSecrets();
    // The command creates this secret and prints it once on standard output,
    // by design; it still must not appear anywhere else.
    Command& allowSecretOnStdout(std::string secret);

    // Runs to the end (or the time-out) and returns what happened.
    RunResult run() const;
    // Starts the child and returns at once.
    std::unique_ptr<Process> start() const;

private:
    friend class Process;
    std::string program_;
    std::vector<std::string> args_;
    std::map<std::string, std::string> env_;
    std::optional<std::string> stdin_;
    std::optional<std::string> stdinPath_;
    std::chrono::milliseconds timeout_{std::chrono::seconds(30)};
    bool scan_ = false;
    std::vector<std::string> allowedOnStdout_;
};

// A running child. Its output is collected in the background, so it never
// blocks on a full pipe. Destroying a Process that still runs kills it.
class Process {
public:
    explicit Process(const Command& command);
    ~Process();

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // Sends a signal to the child alone (by its pid), while it runs.
    void signal(int number);
    // What the child wrote so far.
    std::string outSoFar() const;
    std::string errSoFar() const;
    // Waits for the end (or the command's time-out) and returns the result.
    RunResult wait();

private:
    void collect(int inFd, int outFd, int errFd, std::string input,
                 std::chrono::steady_clock::time_point deadline);

    void scanOutput() const;

    pid_t pid_ = -1;
    std::string description_;  // the program and its words, for failure messages
    bool scan_ = false;
    std::vector<std::string> allowedOnStdout_;
    bool scanned_ = false;
    mutable std::mutex mutex_;
    bool exited_ = false;
    RunResult result_;
    std::thread collector_;
};

// Polls a condition every few milliseconds until it holds or time runs out.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace zarn::test
