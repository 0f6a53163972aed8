// The file layer on POSIX systems: non-blocking opens, reads that wait in
// poll() beside an interrupt pipe, and the atomic writer.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace zarn {
namespace {

// ---- Interrupts -------------------------------------------------------------

// A pipe that becomes readable, and stays so, once reads are interrupted: a
// read waiting in poll() wakes on it.
struct InterruptPipe {
    InterruptPipe() {
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

InterruptPipe& interruptPipe() {
    static InterruptPipe pipe;
    return pipe;
}

std::atomic<bool> gInterrupted{false};

Error cancelled() { return Error("context canceled", ErrorKind::Interrupted); }

// ---- Reading ----------------------------------------------------------------

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

Error tooLarge(const std::string& path, std::size_t limit) {
    return Error(path + " is larger than " + sizeText(limit));
}

// Waits until the descriptor has data or its end, or reads are interrupted.
Err waitReadable(int fd, const std::string& path) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {interruptPipe().fds[0], POLLIN, 0}};
    for (;;) {
        if (gInterrupted.load()) return cancelled();
        int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fileError("read", path, errno);
        if (gInterrupted.load()) return cancelled();
        if (fds[0].revents != 0) return {};
    }
}

// Reads into the string itself; `expected` (a regular file's size) sizes it
// once, so a large file is neither copied nor grown step by step.
Result<std::string> readOpened(int fd, const std::string& path, bool mayWait, std::size_t maxSize,
                               std::size_t expected) {
    constexpr std::size_t kChunk = 16384;
    std::string content;
    std::size_t used = 0;
    for (;;) {
        if (gInterrupted.load()) return cancelled();
        if (mayWait) ZARN_TRY(waitReadable(fd, path));
        // One byte past the expected size, so that the end is seen in the same read.
        if (content.size() < used + 1) content.resize(std::max(used + kChunk, expected + 1));
        ssize_t n = ::read(fd, content.data() + used, content.size() - used);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return fileError("read", path, errno);
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        if (maxSize != 0 && used > maxSize) return tooLarge(path, maxSize);
    }
    content.resize(used);
    return content;
}

}  // namespace

void interruptFileReads() {
    gInterrupted.store(true);
    int fd = interruptPipe().fds[1];
    if (fd >= 0) (void)!::write(fd, "x", 1);
}

Result<std::string> readWholeFile(const std::string& path, const ReadOptions& options, ReadFailure* failure) {
    if (failure) *failure = ReadFailure{};
    interruptPipe();  // made before any wait, so an interrupt always finds it
    // O_NONBLOCK: opening a FIFO without a writer would wait for one.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        int err = errno;
        if (failure) failure->notFound = err == ENOENT;
        return fileError("open", path, err);
    }
    if (failure) failure->opened = true;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fileError("stat", path, errno);
    bool regular = S_ISREG(info.st_mode);
    if (options.regularOnly && !regular) return Error(path + " is not a regular file");
    if (regular && options.maxSize != 0 && static_cast<std::size_t>(info.st_size) > options.maxSize)
        return tooLarge(path, options.maxSize);
    // A regular file (or a directory, whose read fails at once) never waits.
    bool mayWait = !regular && !S_ISDIR(info.st_mode);
    return readOpened(fd.get(), path, mayWait, options.maxSize, regular ? static_cast<std::size_t>(info.st_size) : 0);
}

// ---- Paths ------------------------------------------------------------------

namespace {

std::string directoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string followLinks(const std::string& path) {
    constexpr int kMaxLinks = 40;  // as the kernel allows in one lookup
    std::string current = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        char target[PATH_MAX];
        ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
        if (n < 0) return current;
        std::string next(target, static_cast<std::size_t>(n));
        if (next.empty() || next[0] != '/') {
            std::string dir = directoryOf(current);
            next = (dir == "/" ? "" : dir) + "/" + next;
        }
        current = std::move(next);
    }
    return current;  // a loop: the rename then fails on the last link's name
}

bool pathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool isReadOnly(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0;
}

std::string fileDirectory(const std::string& path) { return directoryOf(path); }

Err checkNewFileIn(const std::string& directory) {
    const std::string probe = directory + "/.zarnctl-probe-" + std::to_string(::getpid());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return errno == EEXIST ? Err{} : Err{Error(systemError(errno))};
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

int openForAppending(const std::string& path, unsigned mode) {
    interruptPipe();
    for (;;) {
        // O_NONBLOCK: a FIFO without a reader fails the open (ENXIO) instead
        // of blocking it past an interrupt; it is tried again until one comes.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                        static_cast<mode_t>(mode));
        if (fd >= 0) {
            int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO) return -1;
        pollfd wake{interruptPipe().fds[0], POLLIN, 0};
        ::poll(&wake, wake.fd >= 0 ? 1 : 0, 20);
        if (gInterrupted.load()) {
            errno = EINTR;
            return -1;
        }
    }
}

Err makePrivateDirectory(const std::string& path, unsigned mode) {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) {
        // mkdir applies the umask; the mode is meant exactly.
        if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return fileError("chmod", path, errno);
        return {};
    }
    int err = errno;
    if (err == EEXIST) return {};
    return fileError("mkdir", path, err);
}

// ---- The writers' lock --------------------------------------------------------

namespace {

// How long a wait for the lock sleeps between two tries.
constexpr int kLockRetryMs = 5;

// Sleeps between two tries of the lock; an interrupt ends the sleep at once.
Err pauseForLock() {
    pollfd wake{interruptPipe().fds[0], POLLIN, 0};
    if (wake.fd >= 0) {
        if (::poll(&wake, 1, kLockRetryMs) < 0 && errno != EINTR) return fileError("poll", "lock", errno);
    } else {
        ::usleep(kLockRetryMs * 1000);
    }
    if (gInterrupted.load()) return cancelled();
    return {};
}

// ".<name>.lock" beside the file the target's links name.
std::string lockPathOf(const std::string& target) {
    std::string file = followLinks(target);
    std::string directory = directoryOf(file);
    return (directory == "/" ? "" : directory) + "/." + baseOf(file) + ".lock";
}

}  // namespace

Result<std::unique_ptr<FileLock>> FileLock::acquire(const std::string& target, std::chrono::milliseconds patience) {
    interruptPipe();
    std::string path = lockPathOf(target);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) return fileError("create lock file in", directoryOf(path), errno);
    std::unique_ptr<FileLock> lock(new FileLock(path, fd));
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (gInterrupted.load()) return cancelled();
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
        if (errno != EWOULDBLOCK && errno != EINTR) return fileError("lock", path, errno);
        if (std::chrono::steady_clock::now() >= deadline) return lockedTooLong(target, patience);
        ZARN_TRY(pauseForLock());
    }
}

FileLock::~FileLock() { ::close(static_cast<int>(handle_)); }

// ---- Temporary files of killed writers --------------------------------------

namespace {

void (*gBeforeRenameHook)() = nullptr;

// A writer's temporary file is ".<name>.tmp-<pid>-XXXXXX", locked until it is
// renamed or removed. A file of that pattern whose lock can be taken and whose
// process is gone was left by a writer that was killed: it may hold secrets,
// so the next writer removes it.
std::string tempPrefix(const std::string& base) { return "." + base + ".tmp-"; }

constexpr std::size_t kRandomPart = 6;

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The writer's pid from a name of the pattern; nothing for any other name.
std::optional<pid_t> tempWriter(std::string_view name, const std::string& prefix) {
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    if (rest.size() < kRandomPart + 2 || rest[rest.size() - kRandomPart - 1] != '-') return std::nullopt;
    std::string_view pid = rest.substr(0, rest.size() - kRandomPart - 1);
    if (!allDigits(pid) || pid.size() > 9) return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

// ".<name>.tmp-XXXXXX", the name earlier versions gave their temporary files
// (without pid or lock): stale once it is a minute old.
constexpr time_t kLegacyTempAge = 60;
bool isLegacyTemp(std::string_view name, const std::string& prefix) {
    return name.size() == prefix.size() + kRandomPart && name.substr(0, prefix.size()) == prefix &&
           name.substr(prefix.size()).find('-') == std::string_view::npos;
}

bool processGone(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Removes the file when nothing holds its lock and it was last changed before
// the given time; a regular file only, never through a link.
void removeIfUnlocked(int dirFd, const char* name, time_t changedBefore) {
    int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_mtime < changedBefore &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::unlinkat(dirFd, name, 0);
    }
    ::close(fd);
}

void removeStaleTempFiles(const std::string& directory, const std::string& base) {
    int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    std::string prefix = tempPrefix(base);
    const time_t now = ::time(nullptr);
    std::vector<std::pair<std::string, time_t>> stale;  // name, and the time it must be older than
    while (const dirent* entry = ::readdir(dir)) {
        auto pid = tempWriter(entry->d_name, prefix);
        if (pid && processGone(*pid)) stale.emplace_back(entry->d_name, now + 1);
        if (isLegacyTemp(entry->d_name, prefix)) stale.emplace_back(entry->d_name, now - kLegacyTempAge);
    }
    for (const auto& [name, before] : stale) removeIfUnlocked(::dirfd(dir), name.c_str(), before);
    ::closedir(dir);
}

}  // namespace

// ---- The atomic writer --------------------------------------------------------

void AtomicFile::setBeforeRenameHook(void (*hook)()) { gBeforeRenameHook = hook; }

AtomicFile::AtomicFile(std::string target, std::string tempPath, int fd)
    : target_(std::move(target)), tempPath_(std::move(tempPath)), fd_(fd) {}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(tempPath_.c_str());
}

Result<std::unique_ptr<AtomicFile>> AtomicFile::open(const std::string& path, unsigned mode) {
    std::string target = followLinks(path);
    std::string directory = directoryOf(target);
    std::string base = baseOf(target);
    removeStaleTempFiles(directory, base);

    std::string temp = directory + "/" + tempPrefix(base) + std::to_string(::getpid()) + "-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fileError("create temporary file in", directory, errno);
    std::unique_ptr<AtomicFile> file(new AtomicFile(target, temp, fd));
    // Held until the end: the rename happens under the lock.
    if (::flock(fd, LOCK_EX) != 0) return fileError("lock", temp, errno);
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fileError("chmod", temp, errno);
    return file;
}

Err AtomicFile::write(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fileError("write", tempPath_, errno);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Err AtomicFile::commit() {
    if (::fsync(fd_) != 0) return fileError("sync", tempPath_, errno);
    if (gBeforeRenameHook) gBeforeRenameHook();
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
        return Error("rename " + tempPath_ + " " + target_ + ": " + systemError(errno));
    }
    committed_ = true;
    // Make the rename itself durable; a directory that can't be opened or
    // synced leaves the file written all the same.
    int dirFd = ::open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

}  // namespace zarn
