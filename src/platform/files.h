// Files as the program reads and writes them: a whole-file reader that never
// blocks past an interrupt, and a writer that replaces a file atomically.
// The system calls live in files_posix.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace zarn {

// The system's text for an error number, starting in lower case like every
// message of the program ("no such file or directory").
std::string systemError(int err);

// "<operation> <path>: <system text>", e.g. "open /x: permission denied".
Error fileError(std::string_view operation, std::string_view path, int err);

// "4 MiB", "64 KiB" or "100 bytes".
std::string sizeText(std::size_t bytes);

struct ReadOptions {
    // Larger files are refused ("%s is larger than 4 MiB"), regular ones
    // before a byte is read; 0 means no limit.
    std::size_t maxSize = 0;
    // Refuse a FIFO, a device or a directory at once ("%s is not a regular file").
    bool regularOnly = false;
};

// How a read failed, for callers whose messages depend on it.
struct ReadFailure {
    bool notFound = false;  // the path does not exist
    bool opened = false;    // the file was opened: the failure came later
};

// Reads the whole file. The open never blocks (a FIFO without a writer
// included), and a read that waits for data (a FIFO, a terminal, a pipe
// behind /dev/stdin) ends with "context canceled" once interruptFileReads is called.
Result<std::string> readWholeFile(const std::string& path, const ReadOptions& options = {},
                                  ReadFailure* failure = nullptr);

// Ends every read of readWholeFile, waiting or yet to come, with
// "context canceled". Called once by the interrupt watcher; safe from any thread.
void interruptFileReads();

// A file replaced whole or not at all: a temporary file beside the target
// (".<name>.tmp-<pid>-XXXXXX", locked while it is written) that commit()
// flushes to disk and renames over the target. Without a commit the temporary
// file is removed. A symbolic link as target is written through to the file it
// names, a dangling one too, so the link stays. Opening one removes the
// temporary files that killed writers left beside the same target.
class AtomicFile {
public:
    // The directory of the target must exist; `mode` is the file's final mode.
    static Result<std::unique_ptr<AtomicFile>> open(const std::string& target, unsigned mode);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    Err write(std::string_view text);
    // Flush to disk, rename over the target, and make the rename durable.
    Err commit();

    const std::string& target() const { return target_; }
    const std::string& tempPath() const { return tempPath_; }

    // Called right before a commit renames; tests stop a writer there.
    static void setBeforeRenameHook(void (*hook)());

private:
    AtomicFile(std::string target, std::string tempPath, int fd);
    std::string target_;
    std::string tempPath_;
    int fd_ = -1;
    bool committed_ = false;
};

// An exclusive lock that the writers of one file take around their whole
// read, change and write: a lock file beside the target (".<name>.lock",
// owner-only, left in place so that every writer locks the same file), held
// until the object goes. A lock another process keeps longer than `patience`
// ends the wait with "%s is locked by another process (waited ...)", an
// interrupt with "context canceled". Locks taken twice in one process
// exclude each other as well.
class FileLock {
public:
    static Result<std::unique_ptr<FileLock>> acquire(const std::string& target, std::chrono::milliseconds patience);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    const std::string& path() const { return path_; }

private:
    FileLock(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
    std::string path_;
    std::intptr_t handle_;  // a descriptor on POSIX, a HANDLE on Windows
};

// The error of a wait for a FileLock that ran out of patience.
Error lockedTooLong(const std::string& target, std::chrono::milliseconds patience);

// The file a path names once every symbolic link of its last component is
// followed (relative links from their own directory); the path itself when it
// is no link. A dangling link gives the path it points to.
std::string followLinks(const std::string& path);

// Whether anything (a file, a directory, a link) is at the path.
bool pathExists(const std::string& path);

// Whether a file is at the path that its owner may not write.
bool isReadOnly(const std::string& path);

// The directory a file at the path is in ("." for a bare name).
std::string fileDirectory(const std::string& path);

// Whether a new file can be made in the directory, found by making one and
// removing it again (the only answer that holds for every user and file
// system); the error's text is the cause alone ("no such file or directory").
Err checkNewFileIn(const std::string& directory);

// Opens a file that every write appends to, made with `mode` when missing and
// not handed on to programs started later. The descriptor, or -1 with errno set.
// A FIFO without a reader is waited for until one comes, or until reads are
// interrupted (errno EINTR then).
int openForAppending(const std::string& path, unsigned mode);

// Makes the directory with the mode exactly (whatever the umask) when it is
// missing; its parent must exist. An existing one is left as it is.
Err makePrivateDirectory(const std::string& path, unsigned mode);

}  // namespace zarn
