/*
 * Starts a child with posix_spawn and gives it a collector thread that feeds its standard input,
 * drains both outputs and reaps it. Command gathers the settings and the Process constructor reads
 * them, so a Command changed later has no effect on a running child. Collector and caller share
 * result_ and exited_ under mutex_, and wait() joins the collector before it returns the final
 * result. Secrets go into one process-wide registry tied to the current gtest test, and they must
 * be registered before wait() searches the output for them.
 */
#include "support/process.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "render/secrets.h"
#include "support/secret_fields.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace zarn::test {

namespace {

constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";
// A sanitizer build's children report under the same options as the tests.
constexpr const char* kSanitizerOptions[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
constexpr int kPollMs = 20;

// Reads errno for its message, so call it before anything that may change errno.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("process runner: " + what + ": " + std::strerror(errno));
}

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe makePipe() {
    int fds[2];
    // Close-on-exec keeps these descriptors out of the children; the copies made by dup2 at 0, 1
    // and 2 lose the flag. A child that inherited the write end of its own standard input would
    // never see end of file there.
    if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
    return {fds[0], fds[1]};
}

// Leaves -1 behind, which drain, feed and collect take as closed, so a second call does nothing.
void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Reads what is available now; closes the descriptor at end of file.
void drain(int& fd, std::string& into, std::mutex& mutex) {
    char buffer[8192];
    while (fd >= 0) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // The lock covers the append and not the read, so outSoFar() and errSoFar() can copy
            // the text while the collector works.
            std::lock_guard lock(mutex);
            into.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            closeFd(fd);
        } else if (errno == EINTR) {
            continue;
        } else {
            // EAGAIN means the pipe is empty for now: the descriptor stays open for the next poll
            // round. Other errors close it.
            if (errno != EAGAIN) closeFd(fd);
            return;
        }
    }
}

// Writes what the pipe takes now; closes the descriptor when all is written.
void feed(int& fd, std::string& pending) {
    while (fd >= 0 && !pending.empty()) {
        ssize_t n = write(fd, pending.data(), pending.size());
        if (n > 0) {
            // A pipe may take part of the text: if it takes 65536 of 100000 bytes, the other 34464
            // stay pending for the next write.
            pending.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN) closeFd(fd);  // the child closed its end
            return;
        }
    }
    // Text that is empty from the start also ends here, so a child given no input reads end of
    // file at once.
    if (pending.empty()) closeFd(fd);
}

// Without this, writing to a child that has closed its standard input would kill the test process;
// ignored, the write fails with EPIPE and feed closes the pipe. The setting holds for the whole
// process, and the Process constructor restores the default in the child.
void ignoreSigpipeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// The secrets of the test that registered them last.
struct SecretRegistry {
    std::mutex mutex;
    // Compared by address. Null stands for no running test, so secrets registered outside a test
    // form a set of their own.
    const ::testing::TestInfo* test = nullptr;
    std::vector<std::string> secrets;
};

SecretRegistry& secretRegistry() {
    static SecretRegistry registry;
    return registry;
}

const ::testing::TestInfo* currentTest() { return ::testing::UnitTest::GetInstance()->current_test_info(); }

std::vector<std::string> testSecrets() {
    SecretRegistry& registry = secretRegistry();
    std::lock_guard lock(registry.mutex);
    // The set was left by another test, so a test that registered nothing gets an empty list.
    if (registry.test != currentTest()) return {};
    return registry.secrets;
}

// Environment variables and options whose values are secrets.
constexpr const char* kSecretVariables[] = {"ZARNCTL_API_KEY", "ZARNCTL_SESSION"};
constexpr const char* kSecretOptions[] = {"-session", "--session"};
// Proxy settings whose user:password@ part is a secret.
constexpr const char* kProxyVariables[] = {"grpc_proxy", "GRPC_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "http_proxy", "HTTP_PROXY"};

// The user:password of a proxy setting such as "http://ann:pw@host:3128", and
// the password alone, as secrets.
void registerProxyCredentials(const std::string& setting) {
    std::size_t start = setting.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::size_t at = setting.rfind('@');
    if (at == std::string::npos || at < start) return;
    std::string userInfo = setting.substr(start, at - start);
    registerSecret(userInfo);
    if (std::size_t colon = userInfo.find(':'); colon != std::string::npos) registerSecret(userInfo.substr(colon + 1));
}

std::size_t occurrences(const std::string& text, const std::string& secret) {
    std::size_t count = 0;
    // Steps by one character, so overlapping matches count too: "abababab" holds "ababab" twice.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) ++count;
    return count;
}

}  // namespace

// Walks the message by reflection and calls itself for nested messages, single or repeated.
// ListFields leaves out unset fields, so these add nothing. Singular strings are matched by full
// name, package and message included, so a field of the same name in another message does not
// count.
void registerSecretFields(const google::protobuf::Message& message) {
    using google::protobuf::FieldDescriptor;
    const auto* reflection = message.GetReflection();
    std::vector<const FieldDescriptor*> fields;
    reflection->ListFields(message, &fields);
    const auto secret = zarn::secretFields();
    for (const auto* field : fields) {
        if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
            if (field->is_repeated()) {
                for (int i = 0; i < reflection->FieldSize(message, field); ++i)
                    registerSecretFields(reflection->GetRepeatedMessage(message, field, i));
            } else {
                registerSecretFields(reflection->GetMessage(message, field));
            }
        } else if (field->type() == FieldDescriptor::TYPE_STRING && !field->is_repeated() &&
                   std::find(secret.begin(), secret.end(), field->full_name()) != secret.end()) {
            registerSecret(reflection->GetString(message, field));
        }
    }
}

void registerSecret(const std::string& secret) {
    if (secret.size() < kMinSecretSize) return;
    SecretRegistry& registry = secretRegistry();
    std::lock_guard lock(registry.mutex);
    // The first secret of a new test drops those of the test before, so no test has to clean up.
    if (registry.test != currentTest()) {
        registry.test = currentTest();
        registry.secrets.clear();
    }
    // Duplicates are dropped so that scanOutput reports a leak once.
    if (std::find(registry.secrets.begin(), registry.secrets.end(), secret) == registry.secrets.end()) {
        registry.secrets.push_back(secret);
    }
}

std::map<std::string, std::string> sanitizerOptions() {
    std::map<std::string, std::string> options;
    for (const char* name : kSanitizerOptions) {
        if (const char* value = std::getenv(name)) options[name] = value;
    }
    return options;
}

// Command gives the shell kDefaultPath and not the PATH of the test process, so a program
// installed elsewhere is not found. The name becomes part of the shell text and must be a plain
// word.
std::string located(const std::string& program) {
    RunResult found = Command("/bin/sh", {"-c", "command -v " + program}).run();
    if (found.exitCode != 0) return "";
    std::string path = found.out;
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
}

bool installed(const std::string& program) { return !located(program).empty(); }

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // An empty pattern matches at every position, so the loop would insert without end.
    if (from.empty()) return;
    // The search resumes behind the inserted text: replacing "a" by "aa" in "aba" gives "aaba",
    // goes on at 2, and ends with "aabaa".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string describe(const RunResult& result) {
    std::ostringstream text;
    text << "exit status " << result.exitCode;
    if (result.termSignal != 0) text << ", killed by signal " << result.termSignal;
    if (result.timedOut) text << " (timed out)";
    text << "\n--- stdout ---\n" << result.out << "\n--- stderr ---\n" << result.err;
    return text.str();
}

Command::Command(std::string program, std::vector<std::string> args)
    : program_(std::move(program)), args_(std::move(args)) {
    env_["PATH"] = kDefaultPath;
    env_.merge(sanitizerOptions());
}

Command& Command::arg(std::string word) {
    args_.push_back(std::move(word));
    return *this;
}

Command& Command::env(const std::string& name, std::string value) {
    env_[name] = std::move(value);
    return *this;
}

Command& Command::unsetEnv(const std::string& name) {
    env_.erase(name);
    return *this;
}

Command& Command::stdinText(std::string text) {
    stdin_ = std::move(text);
    return *this;
}

Command& Command::timeout(std::chrono::milliseconds limit) {
    timeout_ = limit;
    return *this;
}

Command& Command::stdinPath(std::string path) {
    stdinPath_ = std::move(path);
    return *this;
}

Command& Command::scanForSecrets() {
    scan_ = true;
    return *this;
}

Command& Command::allowSecretOnStdout(std::string secret) {
    // Registered as well as allowed, because scanOutput goes through the registry and checks the
    // permission for each secret it finds there.
    registerSecret(secret);
    allowedOnStdout_.push_back(std::move(secret));
    return *this;
}

RunResult Command::run() const { return Process(*this).wait(); }

std::unique_ptr<Process> Command::start() const { return std::make_unique<Process>(*this); }

Process::Process(const Command& command) : scan_(command.scan_), allowedOnStdout_(command.allowedOnStdout_) {
    ignoreSigpipeOnce();
    if (scan_) {
        for (const char* name : kSecretVariables) {
            if (auto value = command.env_.find(name); value != command.env_.end()) registerSecret(value->second);
        }
        for (const char* name : kProxyVariables) {
            if (auto value = command.env_.find(name); value != command.env_.end()) registerProxyCredentials(value->second);
        }
        for (std::size_t i = 0; i < command.args_.size(); ++i) {
            for (std::string option : kSecretOptions) {
                // Takes both spellings: the word after "--session", or the rest of
                // "--session=value". The "=" belongs to the prefix, so a longer option that merely
                // starts the same way does not match.
                const std::string& word = command.args_[i];
                if (word == option && i + 1 < command.args_.size()) registerSecret(command.args_[i + 1]);
                if (word.rfind(option + "=", 0) == 0) registerSecret(word.substr(option.size() + 1));
            }
        }
    }
    description_ = command.program_;
    for (const auto& word : command.args_) description_ += " " + word;
    Pipe in = makePipe(), out = makePipe(), err = makePipe();

    // argv and envp hold pointers into words and entries, so both vectors must stay unchanged
    // until posix_spawn returns.
    std::vector<std::string> words{command.program_};
    words.insert(words.end(), command.args_.begin(), command.args_.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    for (const auto& [name, value] : command.env_) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A path wins over stdinText: the child then gets no copy of the input pipe, and feed closes
    // the write end when its write fails or there is no text.
    if (command.stdinPath_) {
        posix_spawn_file_actions_addopen(&actions, 0, command.stdinPath_->c_str(), O_RDWR, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);

    // The child starts with no blocked signals and default dispositions,
    // whatever the test process (and the gRPC threads in it) set up.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int number : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGCHLD}) {
        sigaddset(&defaults, number);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    int spawned = posix_spawn(&pid_, command.program_.c_str(), &actions, &attributes,
                              argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must give up the child's ends: with its own copy of out.write open, out.read
    // would never reach end of file, and with in.read open, a write would not fail after the child
    // closed its input.
    closeFd(in.read);
    closeFd(out.write);
    closeFd(err.write);
    if (spawned != 0) {
        closeFd(in.write);
        closeFd(out.read);
        closeFd(err.read);
        // posix_spawn returns its error number, while fail() reads errno.
        errno = spawned;
        fail("could not start " + command.program_);
    }
    // drain and feed rely on this to return when a pipe is empty or full. The child's ends are
    // separate open files and stay blocking.
    for (int fd : {in.write, out.read, err.read}) fcntl(fd, F_SETFL, O_NONBLOCK);

    // The time-out counts from here, after the spawn. The thread starts last because collect uses
    // pid_, which must be set by then.
    auto deadline = std::chrono::steady_clock::now() + command.timeout_;
    collector_ = std::thread(&Process::collect, this, in.write, out.read, err.read,
                             command.stdin_.value_or(""), deadline);
}

Process::~Process() {
    // Not joinable means wait() has joined the collector already. Otherwise the thread still uses
    // the members, so it must end before they go; the kill keeps that join short.
    if (!collector_.joinable()) return;
    signal(SIGKILL);
    collector_.join();
}

void Process::signal(int number) {
    std::lock_guard lock(mutex_);
    // Once reaped the pid may belong to someone else: never signal it then.
    if (!exited_) kill(pid_, number);
}

std::string Process::outSoFar() const {
    std::lock_guard lock(mutex_);
    return result_.out;
}

std::string Process::errSoFar() const {
    std::lock_guard lock(mutex_);
    return result_.err;
}

// May be called again: the join and the scan are skipped and the same result comes back, so a leak
// is reported once. The scan uses the secrets of the test running now, so call this in the test
// that registered them.
RunResult Process::wait() {
    if (collector_.joinable()) collector_.join();
    std::lock_guard lock(mutex_);
    if (scan_ && !scanned_) scanOutput();
    scanned_ = true;
    return result_;
}

// Runs with mutex_ held by wait(), so it reads result_ directly; outSoFar() would lock the same
// mutex twice.
void Process::scanOutput() const {
    for (const std::string& secret : testSecrets()) {
        bool allowed = std::find(allowedOnStdout_.begin(), allowedOnStdout_.end(), secret) != allowedOnStdout_.end();
        std::size_t onStdout = occurrences(result_.out, secret);
        if (occurrences(result_.err, secret) > 0) {
            ADD_FAILURE() << "secret \"" << secret << "\" on standard error of: " << description_ << "\n"
                          << describe(result_);
        }
        // An allowed secret may show up once on standard output and fails at two; any other fails
        // at one. Standard error has no allowance.
        if (onStdout > (allowed ? 1u : 0u)) {
            ADD_FAILURE() << "secret \"" << secret << "\" " << onStdout << " time(s) on standard output of: "
                          << description_ << "\n" << describe(result_);
        }
    }
}

void Process::collect(int inFd, int outFd, int errFd, std::string input,
                      std::chrono::steady_clock::time_point deadline) {
    feed(inFd, input);
    bool killed = false;
    while (true) {
        // Rebuilt in each round, as drain and feed set closed descriptors to -1. With all three
        // closed the list is empty and poll just sleeps for kPollMs, which paces the waitpid
        // checks.
        std::vector<pollfd> watched;
        for (int fd : {outFd, errFd}) {
            if (fd >= 0) watched.push_back({fd, POLLIN, 0});
        }
        if (inFd >= 0) watched.push_back({inFd, POLLOUT, 0});
        poll(watched.data(), watched.size(), kPollMs);
        drain(outFd, result_.out, mutex_);
        drain(errFd, result_.err, mutex_);
        feed(inFd, input);

        int status = 0;
        {
            // Reaping and setting exited_ share one lock, so signal() cannot run between them and
            // hit a pid that has been reused.
            std::lock_guard lock(mutex_);
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
                if (WIFSIGNALED(status)) result_.termSignal = WTERMSIG(status);
                result_.timedOut = killed;
            }
        }
        if (exited_) break;
        // signal() locks mutex_, so this must stay outside the block above. After the kill the
        // loop goes on until waitpid reports the end, and killed then becomes timedOut.
        if (!killed && std::chrono::steady_clock::now() >= deadline) {
            signal(SIGKILL);
            killed = true;
        }
    }
    // Whatever the child wrote is in the pipes now; a descendant that keeps
    // them open must not hold the test up.
    drain(outFd, result_.out, mutex_);
    drain(errFd, result_.err, mutex_);
    closeFd(inFd);
    closeFd(outFd);
    closeFd(errFd);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before the clock, so even a zero time-out tests it once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace zarn::test
