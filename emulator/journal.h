// The journal beside a state file (<state>.journal): one entry per answered
// change, appended and flushed to disk before the answer leaves, replayed onto
// the state file at start and folded into it now and then. Its lock keeps a
// second emulator off the same state.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/error.h"
#include "emulator_state.pb.h"

namespace zarn::emu {

namespace ev1 = zarn::emulator::v1;

class Journal {
public:
    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();

    static std::string pathFor(const std::string& statePath) { return statePath + ".journal"; }

    // Opens (creating, mode 0600) and locks the journal of the state file; an
    // error when another process holds it.
    Err open(const std::string& statePath);
    // Applies the journal's entries in order when it continues the state: its
    // first entry follows state->journal_seq(). A journal that does not (its
    // state file was replaced, or already holds it all) is left out; one with
    // entries beside a missing or empty state file (stateBytes -1 or 0) is
    // refused. Damage anywhere is refused too, leaving the file as it is —
    // except an entry cut short at the end (a write that a crash stopped,
    // never answered), which is cut off and told in *notice.
    Err replay(ev1::State* state, const std::string& statePath, int64_t stateBytes, std::string* notice);

    // Writes the entry at the end; on failure the journal is as it was.
    // *ticket receives what syncUpTo waits for.
    Err append(const ev1::JournalEntry& entry, uint64_t* ticket);
    // Returns once the entry of the ticket and all before it are on the
    // disk. Concurrent callers share one flush.
    Err syncUpTo(uint64_t ticket);
    // Empties the journal once the state file holds all of it.
    Err clear();

    uint64_t bytes() const { return bytes_; }

private:
    Result<std::string> readAll();
    Err writeAll(const std::string& bytes);

    std::string path_;
    int fd_ = -1;
    uint64_t bytes_ = 0;                  // changed under the caller's exclusive lock
    std::atomic<uint64_t> appended_{0};   // entries written since the start
    std::mutex syncMu_;
    uint64_t durable_ = 0;                // of those, how many are on the disk
};

}  // namespace zarn::emu
