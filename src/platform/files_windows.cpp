// The file layer on Windows: wide-character names, reads that an interrupt
// ends, and the atomic writer (a private temporary file moved over the target
// with write-through).
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include "platform/files.h"
#include "platform/system_error_windows.h"
#include "platform/utf16.h"

namespace zarn {
namespace {

// Set by interruptFileReads and not reset afterwards, so later reads that may wait are cancelled
// too; disk files are still read to their end.
std::atomic<bool> gInterrupted{false};
// Guards gReaderThread, so the handle can't be closed between the null check and the cancel call
// in interruptFileReads.
std::mutex gReaderMutex;
HANDLE gReaderThread = nullptr;  // the thread in a read that may wait, if any

Error cancelled() { return Error("context canceled", ErrorKind::Interrupted); }

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, other Win32 calls as null; neither may
    // be closed.
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Marks the calling thread as one an interrupt may wake from a read.
class WaitingRead {
public:
    WaitingRead() {
        std::lock_guard lock(gReaderMutex);
        // GetCurrentThread returns a pseudo handle that means whichever thread uses it. The
        // interrupting thread would cancel its own I/O with it, so a real handle is made.
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &gReaderThread, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    }
    ~WaitingRead() {
        std::lock_guard lock(gReaderMutex);
        if (gReaderThread) CloseHandle(gReaderThread);
        gReaderThread = nullptr;
    }
    WaitingRead(const WaitingRead&) = delete;
    WaitingRead& operator=(const WaitingRead&) = delete;
};

Error tooLarge(const std::string& path, std::size_t limit) {
    return Error(path + " is larger than " + sizeText(limit));
}

Result<std::string> readOpened(HANDLE file, const std::string& path, bool mayWait, std::size_t maxSize) {
    // Only a read that may wait registers its thread; the destructor unregisters it on every way
    // out.
    std::optional<WaitingRead> waiting;
    if (mayWait) waiting.emplace();
    std::string content;
    char buffer[65536];
    for (;;) {
        // Catches an interrupt that came before this thread registered or between two blocks, when
        // there was no pending read to cancel.
        if (mayWait && gInterrupted.load()) return cancelled();
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;  // the writer closed its end
            // A cancelled ReadFile fails with this code; the flag tells an interrupt from an abort
            // with another cause, which is reported as a read error.
            if (code == ERROR_OPERATION_ABORTED && gInterrupted.load()) return cancelled();
            return windowsError("read", path, code);
        }
        if (got == 0) break;
        content.append(buffer, got);
        // Pipes have no size to check beforehand and a disk file can grow while it is read, so the
        // limit is applied again here. Exactly maxSize bytes still pass; zero means no limit.
        if (maxSize != 0 && content.size() > maxSize) return tooLarge(path, maxSize);
    }
    return content;
}

}  // namespace

void interruptFileReads() {
    // The flag is set before the cancel, so the woken read finds it and returns the cancelled
    // error instead of a read error.
    gInterrupted.store(true);
    std::lock_guard lock(gReaderMutex);
    if (gReaderThread) CancelSynchronousIo(gReaderThread);
}

Result<std::string> readWholeFile(const std::string& path, const ReadOptions& options, ReadFailure* failure) {
    if (failure) *failure = ReadFailure{};
    // Backup semantics let CreateFileW open a directory, so that it can be reported as one below.
    // Full sharing lets other processes write, rename or delete the file meanwhile.
    Handle file(CreateFileW(toUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        DWORD code = GetLastError();
        if (failure) failure->notFound = errnoOf(code) == ENOENT;
        return windowsError("open", path, code);
    }
    if (failure) failure->opened = true;
    DWORD type = GetFileType(file.get());
    BY_HANDLE_FILE_INFORMATION info{};
    // A pipe, a console or a handle whose information can't be had is neither directory nor
    // regular, and is read as one that may wait.
    bool onDisk = type == FILE_TYPE_DISK && GetFileInformationByHandle(file.get(), &info);
    bool directory = onDisk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    bool regular = onDisk && !directory;
    if (options.regularOnly && !regular) return Error(path + " is not a regular file");
    if (directory) return fileError("read", path, EISDIR);
    if (regular && options.maxSize != 0) {
        // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296 bytes. The cast
        // comes before the shift, which would otherwise overflow 32 bits.
        unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        if (size > options.maxSize) return tooLarge(path, options.maxSize);
    }
    return readOpened(file.get(), path, !regular, options.maxSize);
}

// ---- Paths ------------------------------------------------------------------

namespace {

std::size_t lastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

std::string directoryOf(const std::string& path) {
    auto at = lastSeparator(path);
    if (at == std::string::npos) return ".";
    // A root keeps its separator: "C:\file" gives "C:\", because "C:" alone means the current
    // directory of that drive. "C:\dir\file" gives "C:\dir".
    if (at == 0 || (at == 2 && path[1] == ':')) return path.substr(0, at + 1);
    return path.substr(0, at);
}

std::string baseOf(const std::string& path) {
    auto at = lastSeparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string joined(const std::string& directory, const std::string& name) {
    if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/')) return directory + name;
    return directory + "\\" + name;
}

// A security descriptor that lets the current user alone at the object, with
// no permissions inherited from the folder: what mode 0600 or 0700 means.
class PrivateSecurity {
public:
    // Takes the user's SID from the process token, writes it into a descriptor string and has
    // Windows convert that. If a step fails, descriptor_ stays null and valid() is false.
    PrivateSecurity() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        // This first call has no buffer and fails as expected; it is made for the size it stores.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string buffer(size, '\0');
        wchar_t* sid = nullptr;
        if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            // P blocks inherited entries; the single entry grants full access (FA), and OICI
            // passes it on to files and folders created inside a directory.
            std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                 nullptr);
            LocalFree(sid);
        }
        CloseHandle(token);
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    // LocalFree accepts null, so a descriptor that was never built needs no check. The object must
    // outlive the create call that uses attributes().
    ~PrivateSecurity() { LocalFree(descriptor_); }
    PrivateSecurity(const PrivateSecurity&) = delete;
    PrivateSecurity& operator=(const PrivateSecurity&) = delete;

    bool valid() const { return descriptor_ != nullptr; }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Group and other bits clear: the user alone.
bool userOnly(unsigned mode) { return (mode & 077) == 0; }

}  // namespace

// Symbolic links are rare on Windows and need a privilege to make: the path
// is taken as it is.
std::string followLinks(const std::string& path) { return path; }

bool pathExists(const std::string& path) {
    return GetFileAttributesW(toUtf16(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isReadOnly(const std::string& path) {
    DWORD attributes = GetFileAttributesW(toUtf16(path).c_str());
    // On a directory this attribute does not prevent writing inside it, so directories don't
    // count.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string fileDirectory(const std::string& path) { return directoryOf(path); }

Err checkNewFileIn(const std::string& directory) {
    const std::string probe = joined(directory, ".zarnctl-probe-" + std::to_string(GetCurrentProcessId()));
    const int fd = _wopen(toUtf16(probe).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0) return errno == EEXIST ? Err{} : Err{Error(systemError(errno))};
    _close(fd);
    _wunlink(toUtf16(probe).c_str());
    return {};
}

// The file is made with the C library's default rights (the user's folder
// already keeps others out); `mode` only says whether it may be written.
int openForAppending(const std::string& path, unsigned mode) {
    // 0200 is the owner's write bit: 0644 has it and gives a writable file, 0444 does not.
    int permissions = (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    // Binary mode keeps "\n" from being written as "\r\n"; _O_NOINHERIT keeps the descriptor from
    // child processes.
    return _wopen(toUtf16(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, permissions);
}

Err makePrivateDirectory(const std::string& path, unsigned mode) {
    PrivateSecurity security;
    // 0700 has no bits in common with 077 and gets the private descriptor; 0755 leaves 055 and
    // gets the default security.
    SECURITY_ATTRIBUTES* attributes = userOnly(mode) && security.valid() ? security.attributes() : nullptr;
    if (CreateDirectoryW(toUtf16(path).c_str(), attributes)) return {};
    DWORD code = GetLastError();
    // An existing directory is a success and keeps the permissions it has.
    if (code == ERROR_ALREADY_EXISTS) return {};
    return windowsError("mkdir", path, code);
}

// ---- The writers' lock --------------------------------------------------------

namespace {

std::string lockPathOf(const std::string& target) {
    return joined(directoryOf(target), "." + baseOf(target) + ".lock");
}

}  // namespace

Result<std::unique_ptr<FileLock>> FileLock::acquire(const std::string& target, std::chrono::milliseconds patience) {
    std::string path = lockPathOf(target);
    PrivateSecurity security;
    HANDLE handle = CreateFileW(toUtf16(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                security.valid() ? security.attributes() : nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return windowsError("create lock file in", directoryOf(path), GetLastError());
    std::unique_ptr<FileLock> lock(new FileLock(path, reinterpret_cast<std::intptr_t>(handle)));
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (gInterrupted.load()) return cancelled();
        OVERLAPPED whole{};
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) return lock;
        DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) return windowsError("lock", path, code);
        if (std::chrono::steady_clock::now() >= deadline) return lockedTooLong(target, patience);
        Sleep(5);
    }
}

// Closing the handle releases the lock.
FileLock::~FileLock() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

// ---- The atomic writer --------------------------------------------------------

namespace {

// Called by commit once the temporary file is flushed and closed, just before the move.
void (*gBeforeRenameHook)() = nullptr;

std::string tempPrefix(const std::string& base) { return "." + base + ".tmp-"; }

// Removes the temporary files that killed writers left beside the target: a
// live writer holds its file open without sharing, so the deletion fails for
// it; a file written in the last minute is left alone in any case.
void removeStaleTempFiles(const std::string& directory, const std::string& base) {
    WIN32_FIND_DATAW found{};
    std::wstring pattern = toUtf16(joined(directory, tempPrefix(base) + "*"));
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // FILETIME counts units of 100 nanoseconds, 10,000,000 a second, so a minute is 600,000,000.
    constexpr unsigned long long kMinuteTicks = 60ULL * 10'000'000ULL;
    do {
        // In a do-while loop, continue goes to the condition, so the next entry is still fetched.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (ticks(now) - ticks(found.ftLastWriteTime) < kMinuteTicks) continue;
        DeleteFileW(toUtf16(joined(directory, toUtf8(found.cFileName))).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

void AtomicFile::setBeforeRenameHook(void (*hook)()) { gBeforeRenameHook = hook; }

AtomicFile::AtomicFile(std::string target, std::string tempPath, int fd)
    : target_(std::move(target)), tempPath_(std::move(tempPath)), fd_(fd) {}

// Closes before deleting, since a file open without sharing can't be deleted. After a failed
// commit fd_ is already -1 and only the deletion remains.
AtomicFile::~AtomicFile() {
    if (fd_ >= 0) _close(fd_);
    if (!committed_) DeleteFileW(toUtf16(tempPath_).c_str());
}

// Creates the temporary file in the target's own directory, so that commit's move stays on one
// volume and is a rename, not a copy.
Result<std::unique_ptr<AtomicFile>> AtomicFile::open(const std::string& path, unsigned mode) {
    std::string target = followLinks(path);
    std::string directory = directoryOf(target);
    std::string base = baseOf(target);
    removeStaleTempFiles(directory, base);

    PrivateSecurity security;
    SECURITY_ATTRIBUTES* attributes = userOnly(mode) && security.valid() ? security.attributes() : nullptr;
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        std::string temp = joined(directory, tempPrefix(base) + std::to_string(GetCurrentProcessId()) + "-" +
                                                 std::to_string(random() % 1000000));
        // No sharing: the open handle is the writer's lock.
        HANDLE handle = CreateFileW(toUtf16(temp).c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            // CREATE_NEW refuses an existing name, so a collision draws another number; attempts 0
            // to 99 may retry, and the 101st failure is returned.
            if (code == ERROR_FILE_EXISTS && attempt < 100) continue;
            return windowsError("create temporary file in", directory, code);
        }
        // From here the descriptor owns the handle and _close closes both; CloseHandle is right
        // only when this call fails.
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
        if (fd < 0) {
            CloseHandle(handle);
            DeleteFileW(toUtf16(temp).c_str());
            return fileError("open", temp, errno);
        }
        return std::unique_ptr<AtomicFile>(new AtomicFile(target, temp, fd));
    }
}

Err AtomicFile::write(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // _write returns its count as an int, so a piece is at most 1 GiB: 3 GiB of text takes at
        // least three calls.
        unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1u << 30));
        int n = _write(fd_, text.data() + done, chunk);
        if (n < 0) return fileError("write", tempPath_, errno);
        // Advances by what was really written, so a short write continues from there.
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Err AtomicFile::commit() {
    // Flushed before the move, so the target's name never refers to contents that have not reached
    // the disk.
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd_))))
        return windowsError("sync", tempPath_, GetLastError());
    // The file is closed before the move: Windows does not rename a file that
    // is open without shared deletion.
    _close(fd_);
    // Keeps the destructor from closing the descriptor a second time.
    fd_ = -1;
    if (gBeforeRenameHook) gBeforeRenameHook();
    if (!MoveFileExW(toUtf16(tempPath_).c_str(), toUtf16(target_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Saved before the message is built, as calls made for that could change the last error.
        DWORD code = GetLastError();
        return windowsError("rename " + tempPath_, target_, code);
    }
    // The temporary name is gone now; this stops the destructor from deleting anything under it.
    committed_ = true;
    return {};
}

}  // namespace zarn
