#include "journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "store.h"

namespace zarn::emu {

namespace {

// Each entry: its length and the CRC-32 of its bytes (both 4 bytes, little
// endian), then the bytes of the JournalEntry message.
constexpr size_t kHeaderBytes = 8;
constexpr uint32_t kMaxEntryBytes = 64u << 20;

void putLe32(char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

uint32_t getLe32(const char* in) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

uint32_t checksum(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string systemError() { return std::strerror(errno); }

}  // namespace

Journal::~Journal() {
    if (fd_ >= 0) ::close(fd_);
}

Err Journal::open(const std::string& statePath) {
    path_ = pathFor(statePath);
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) return Error("could not open " + path_ + ": " + systemError());
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Error("state file " + statePath + " is in use by another emulator");
        return Error("could not lock " + path_ + ": " + systemError());
    }
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return Error("could not read " + path_ + ": " + systemError());
    bytes_ = static_cast<uint64_t>(end);
    return std::nullopt;
}

Err Journal::replay(ev1::State* state) {
    std::string bytes;
    bytes.resize(bytes_);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error("could not read " + path_ + ": " + systemError());
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    size_t at = 0;
    bool first = true;
    while (bytes.size() - at >= kHeaderBytes) {
        uint32_t length = getLe32(bytes.data() + at);
        uint32_t crc = getLe32(bytes.data() + at + 4);
        // An entry cut short by a crash is the last one, and was never
        // answered; a bad entry with more after it is damage, not a crash.
        if (length > kMaxEntryBytes || bytes.size() - at - kHeaderBytes < length) break;
        std::string payload = bytes.substr(at + kHeaderBytes, length);
        ev1::JournalEntry entry;
        if (checksum(payload) != crc || !entry.ParseFromString(payload)) {
            if (at + kHeaderBytes + length == bytes.size()) break;
            return Error(path_ + " is damaged at byte " + std::to_string(at));
        }
        at += kHeaderBytes + length;
        if (entry.seq() != state->journal_seq() + 1) {
            if (first) return std::nullopt;  // another state's journal, or one it holds already
            return Error(path_ + " is damaged: entry " + std::to_string(entry.seq()) + " after " +
                         std::to_string(state->journal_seq()));
        }
        first = false;
        if (Err err = applyJournalEntry(state, entry)) return err->wrap(path_);
    }
    return std::nullopt;
}

Err Journal::append(const ev1::JournalEntry& entry, uint64_t* ticket) {
    std::string payload;
    if (!entry.SerializeToString(&payload)) return Error("could not encode a journal entry");
    std::string frame(kHeaderBytes, '\0');
    putLe32(frame.data(), static_cast<uint32_t>(payload.size()));
    putLe32(frame.data() + 4, checksum(payload));
    frame += payload;
    size_t done = 0;
    while (done < frame.size()) {
        ssize_t n = ::write(fd_, frame.data() + done, frame.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string reason = systemError();
            // A torn entry would hide every later one from the replay.
            if (::ftruncate(fd_, static_cast<off_t>(bytes_)) != 0) {
                return Error("could not write " + path_ + ": " + reason + " (and could not cut it back)");
            }
            return Error("could not write " + path_ + ": " + reason);
        }
        done += static_cast<size_t>(n);
    }
    bytes_ += frame.size();
    *ticket = ++appended_;
    return std::nullopt;
}

Err Journal::syncUpTo(uint64_t ticket) {
    std::lock_guard lock(syncMu_);
    if (durable_ >= ticket) return std::nullopt;
    uint64_t target = appended_;
    if (::fdatasync(fd_) != 0) return Error("could not flush " + path_ + ": " + systemError());
    if (target > durable_) durable_ = target;
    return std::nullopt;
}

Err Journal::clear() {
    if (::ftruncate(fd_, 0) != 0 || ::fdatasync(fd_) != 0) {
        return Error("could not empty " + path_ + ": " + systemError());
    }
    bytes_ = 0;
    std::lock_guard lock(syncMu_);
    if (appended_ > durable_) durable_ = appended_;
    return std::nullopt;
}

}  // namespace zarn::emu
