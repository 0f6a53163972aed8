/*
 * Keeps an append-only file of framed entries under an exclusive lock. Opening takes the lock and
 * the file's length, replaying brings a state up to date, and each append hands out a ticket that
 * a later flush makes durable. bytes_ is the length known to hold whole writes, and a failed write
 * is cut back to it. Opening has to succeed before anything else, and replaying comes before the
 * first append, since it removes a torn tail that new entries would otherwise follow.
 */
#include "journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_format.h"
#include "store.h"

namespace zarn::emu {

namespace {

// Reads errno as it stands, so it has to run before any cleanup call that could change it.
std::string systemError() { return std::strerror(errno); }

}  // namespace

Journal::~Journal() {
    if (fd_ >= 0) ::close(fd_);
}

Err Journal::open(const std::string& statePath) {
    path_ = pathFor(statePath);
    // O_APPEND puts each write at the current end, also after a truncation. O_CLOEXEC matters for
    // the lock: a program started by exec would otherwise inherit the descriptor and keep the lock
    // held.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) return Error("could not open " + path_ + ": " + systemError());
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Error("state file " + statePath + " is in use by another emulator");
        return Error("could not lock " + path_ + ": " + systemError());
    }
    // The length is taken under the lock, when no other emulator is appending.
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return Error("could not read " + path_ + ": " + systemError());
    bytes_ = static_cast<uint64_t>(end);
    return std::nullopt;
}

Result<std::string> Journal::readAll() {
    std::string bytes;
    bytes.resize(bytes_);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error("could not read " + path_ + ": " + systemError());
        // The file turned out shorter than bytes_; the result is trimmed to what was read.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

Err Journal::replay(ev1::State* state, const std::string& statePath, int64_t stateBytes, std::string* notice) {
    auto bytes = readAll();
    if (!bytes) return bytes.error();
    auto contents = readJournal(*bytes, path_);
    if (!contents) return contents.error();
    const auto& entries = contents->entries;
    if (!entries.empty() && stateBytes <= 0) {
        // Starting empty would drop every change the journal holds, and the
        // next save would empty it.
        return Error("state file " + statePath + (stateBytes < 0 ? " is missing" : " is empty (damaged at byte 0)") +
                     ", but its journal " + path_ + " holds changes from byte " + std::to_string(entries[0].offset) +
                     " on; move both away to start afresh");
    }
    // Applied to a copy: a refusal leaves the state as loaded.
    ev1::State replayed = *state;
    bool first = true;
    for (const auto& [offset, entry] : entries) {
        // With the state at 7, entries 8, 9 and 10 apply in turn, while a journal starting at 5 is
        // left out whole. A gap after the first match, such as 8 then 10, is damage. This relies
        // on applyJournalEntry moving journal_seq on.
        if (entry.seq() != replayed.journal_seq() + 1) {
            if (first) break;  // another state's journal, or one it holds already
            return Error("journal " + path_ + " is damaged at byte " + std::to_string(offset) + ": entry " +
                         std::to_string(entry.seq()) + " after " + std::to_string(replayed.journal_seq()));
        }
        first = false;
        if (Err err = applyJournalEntry(&replayed, entry)) {
            return err->wrap("journal " + path_ + " is damaged at byte " + std::to_string(offset));
        }
    }
    // The cut waits until the entries are accepted, so a refused journal keeps its bytes. It is
    // flushed before the state is handed over.
    if (contents->tornAt) {
        const uint64_t at = *contents->tornAt;
        if (::ftruncate(fd_, static_cast<off_t>(at)) != 0 || ::fdatasync(fd_) != 0) {
            return Error("could not cut " + path_ + " at byte " + std::to_string(at) + ": " + systemError());
        }
        // Built before bytes_ changes, as it needs the old length: 1000 bytes cut at 940 reports
        // 60.
        if (notice) {
            *notice = "journal " + path_ + " ends inside an entry at byte " + std::to_string(at) + " (" +
                      std::to_string(bytes_ - at) + " bytes of a write that was never answered): cut off there";
        }
        bytes_ = at;
    }
    *state = std::move(replayed);
    return std::nullopt;
}

Err Journal::writeAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because ftruncate may overwrite errno.
            std::string reason = systemError();
            // A torn entry would hide every later one from the replay.
            if (::ftruncate(fd_, static_cast<off_t>(bytes_)) != 0) {
                return Error("could not write " + path_ + ": " + reason + " (and could not cut it back)");
            }
            return Error("could not write " + path_ + ": " + reason);
        }
        done += static_cast<size_t>(n);
    }
    bytes_ += bytes.size();
    return std::nullopt;
}

Err Journal::append(const ev1::JournalEntry& entry, uint64_t* ticket) {
    std::string payload;
    if (!entry.SerializeToString(&payload)) return Error("could not encode a journal entry");
    // An empty file gets its header in the same write as the first entry, so a failure takes both
    // back.
    std::string frame = bytes_ == 0 ? std::string(kJournalHeader) : std::string();
    frame += frameJournalEntry(payload);
    if (Err err = writeAll(frame)) return err;
    *ticket = ++appended_;
    return std::nullopt;
}

// The flush runs with the mutex held, so callers that queue behind it may find their entry already
// durable. If tickets 5, 6 and 7 are written when the caller of 5 flushes, the other two return
// without a flush of their own.
Err Journal::syncUpTo(uint64_t ticket) {
    std::lock_guard lock(syncMu_);
    if (durable_ >= ticket) return std::nullopt;
    // Read before the flush: an entry appended while it runs may not be covered and must not be
    // counted.
    uint64_t target = appended_;
    if (::fdatasync(fd_) != 0) return Error("could not flush " + path_ + ": " + systemError());
    if (target > durable_) durable_ = target;
    return std::nullopt;
}

Err Journal::clear() {
    if (::ftruncate(fd_, 0) != 0) return Error("could not empty " + path_ + ": " + systemError());
    // Has to precede writeAll, which cuts back to bytes_ on failure and adds the header's length
    // to it on success.
    bytes_ = 0;
    if (Err err = writeAll(std::string(kJournalHeader))) return err;
    if (::fdatasync(fd_) != 0) return Error("could not empty " + path_ + ": " + systemError());
    std::lock_guard lock(syncMu_);
    // The state file now holds these entries, so waiting tickets count as durable. The counters go
    // on rather than restart, which keeps earlier tickets valid.
    if (appended_ > durable_) durable_ = appended_;
    return std::nullopt;
}

}  // namespace zarn::emu
