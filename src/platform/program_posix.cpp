/*
 * Finds an executable by a shell's PATH rules and replaces this process with it. The path that
 * findProgram returns is meant for handOver, since execv does no PATH search of its own. After a
 * successful handOver nothing here runs any more, so only a failure comes back to the caller.
 */
#include "platform/program.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/watched_signals_posix.h"

namespace zarn {
namespace {

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Result<std::string> findProgram(const std::string& name) {
    if (name.empty()) return Error("no program named");
    if (name.find('/') != std::string::npos) {
        if (isExecutableFile(name)) return name;
        struct stat info {};
        if (::stat(name.c_str(), &info) != 0) return Error(name + ": " + systemError(errno));
        // Something exists at the path, but it is not a regular file or may not be executed by
        // this user.
        return Error(name + ": " + systemError(EACCES));
    }
    const std::string path = environmentVariable("PATH");
    std::size_t at = 0;
    // "/bin::/usr/bin" gives "/bin", the empty entry, then "/usr/bin". An empty PATH is a single
    // empty entry.
    for (;;) {
        const std::size_t colon = path.find(':', at);
        std::string dir = path.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        if (dir.empty()) dir = ".";  // an empty entry is the working directory
        const std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    return Error(name + ": not found on the PATH");
}

Result<int> handOver(const std::string& path, const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    // The program starts with the signals as a shell would give them: none
    // blocked (the interrupt watcher's), the broken pipe not ignored.
    const sigset_t watched = watchedSignals();
    pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
    signal(SIGPIPE, SIG_DFL);
    ::execv(path.c_str(), argv.data());
    // Saved first, as the calls below may change errno. They set fixed values rather than earlier
    // ones, so callers must come with the watched signals blocked and SIGPIPE ignored.
    const int error = errno;
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return Error(path + ": " + systemError(error));
}

}  // namespace zarn
