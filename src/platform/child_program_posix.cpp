// The key command on POSIX systems: posix_spawnp with the output on a pipe,
// polled against the time limit and the cancel check.
#include "platform/child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/text.h"

extern char** environ;

namespace zarn {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the cancel check.
constexpr std::chrono::milliseconds kPollStep{50};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The child starts with no signal blocked (this process blocks the ones its
// watcher takes) and with SIGPIPE at its default.
Err prepareAttributes(posix_spawnattr_t& attributes) {
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    if (posix_spawnattr_setsigmask(&attributes, &none) != 0 ||
        posix_spawnattr_setsigdefault(&attributes, &defaults) != 0 ||
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0)
        return Error("could not prepare the program's start");
    return {};
}

// Standard output on the pipe's write end; standard input the terminal when
// ours is one, else /dev/null.
Err prepareStreams(posix_spawn_file_actions_t& actions, int outFd, int readEnd) {
    if (posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_addclose(&actions, readEnd) != 0 ||
        posix_spawn_file_actions_addclose(&actions, outFd) != 0)
        return Error("could not prepare the program's streams");
    if (!isatty(STDIN_FILENO) &&
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0)
        return Error("could not prepare the program's streams");
    return {};
}

Result<pid_t> start(const std::vector<std::string>& words, int outFd, int readEnd) {
    std::vector<char*> argv;
    for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    Err prepared = prepareAttributes(attributes);
    if (!prepared) prepared = prepareStreams(actions, outFd, readEnd);
    pid_t pid = -1;
    int status = prepared ? 0 : posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (prepared) return *prepared;
    if (status != 0) return Error("could not run " + quote(words.front()) + ": " + std::strerror(status));
    return pid;
}

std::string limitText(std::chrono::milliseconds limit) {
    auto count = limit.count();
    return count % 1000 == 0 ? std::to_string(count / 1000) + "s" : std::to_string(count) + "ms";
}

// Reads the pipe to its end (the program closing it) or the deadline.
enum class Ending { Closed, TimedOut, Cancelled, Failed };

Ending readAll(int fd, std::string& output, Clock::time_point deadline, const std::function<bool()>& cancelled) {
    char buffer[4096];
    for (;;) {
        if (cancelled && cancelled()) return Ending::Cancelled;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Ending::TimedOut;
        pollfd entry{fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, kPollStep).count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Ending::Failed;
        if (ready == 0) continue;
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Ending::Failed;
        if (got == 0) return Ending::Closed;
        // Past the limit the rest is read and dropped, so the program can end.
        std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(got), kMaxProgramOutput - std::min(kMaxProgramOutput, output.size()));
        output.append(buffer, keep);
    }
}

// The program's status once it has ended, waiting up to the deadline. A
// program that closed its output is about to end: the first looks come soon.
Ending waitFor(pid_t pid, int& status, Clock::time_point deadline, const std::function<bool()>& cancelled) {
    useconds_t pause = 50;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return Ending::Closed;
        if (done < 0 && errno != EINTR) return Ending::Failed;
        if (cancelled && cancelled()) return Ending::Cancelled;
        if (Clock::now() >= deadline) return Ending::TimedOut;
        ::usleep(pause);
        pause = std::min<useconds_t>(pause * 2, 10 * 1000);
    }
}

void endProgram(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string firstLine(const std::string& output) {
    std::string line = output.substr(0, output.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

Result<std::string> firstOutputLine(const std::vector<std::string>& words, std::chrono::milliseconds limit,
                                    const std::function<bool()>& cancelled) {
    if (words.empty() || words.front().empty()) return Error("no program given");
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return Error(std::string("could not make a pipe: ") + std::strerror(errno));
    Fd readEnd{ends[0]};
    Fd writeEnd{ends[1]};
    auto pid = start(words, writeEnd.fd, readEnd.fd);
    if (!pid) return pid.error();
    ::close(writeEnd.fd);
    writeEnd.fd = -1;

    const std::string name = quote(words.front());
    const auto deadline = Clock::now() + limit;
    std::string output;
    Ending ending = readAll(readEnd.fd, output, deadline, cancelled);
    int status = 0;
    if (ending == Ending::Closed) ending = waitFor(*pid, status, deadline, cancelled);
    if (ending != Ending::Closed) {
        endProgram(*pid);
        if (ending == Ending::TimedOut) return Error(name + " did not finish within " + limitText(limit));
        if (ending == Ending::Cancelled) return Error(name + " was interrupted", ErrorKind::Interrupted);
        return Error("could not read the output of " + name);
    }
    if (WIFSIGNALED(status)) return Error(name + " was ended by signal " + std::to_string(WTERMSIG(status)));
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return Error(name + " exited with status " + std::to_string(WEXITSTATUS(status)));
    return firstLine(output);
}

}  // namespace zarn
