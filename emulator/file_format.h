// The bytes of the emulator's two files, apart from the disk, so that the
// readers can be tested and fuzzed on their own:
// - the state file: a header line with the file format, the CRC-32 and the
//   length of what follows, then the State message (binary, or JSON for a
//   name ending in ".json"). A file without the header is of the first
//   format (no checksum) and still reads; the next save writes the header.
// - the journal: a header line, then one frame per entry: the payload's
//   length, the payload's CRC-32 and the CRC-32 of those eight bytes (each 4
//   bytes, little endian), then the JournalEntry message. The header's own
//   checksum tells a damaged length from an entry cut short by a crash. A
//   journal without the header line (the first format: length and CRC-32
//   only) still reads when it begins with a whole entry; any other start but
//   a true prefix of the header line (a crash while it was written) is a
//   damaged header, refused with the first byte that differs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "emulator_state.pb.h"

namespace zarn::emu {

namespace ev1 = zarn::emulator::v1;

// The file format this emulator writes: 2 added the checksums.
inline constexpr int kFileFormat = 2;
inline constexpr std::string_view kJournalHeader = "zarn-emulator-journal v2\n";
inline constexpr size_t kFrameHeaderBytes = 12;
inline constexpr uint32_t kMaxEntryBytes = 64u << 20;

// CRC-32 (zlib's).
uint32_t checksumOf(std::string_view bytes);

Result<std::string> encodeStateFile(const ev1::State& state, bool json);
// `path` names the file in messages; damage is reported with its byte offset.
Result<ev1::State> decodeStateFile(std::string_view bytes, bool json, const std::string& path);

// One entry as it is appended to the journal (without the journal's header line).
std::string frameJournalEntry(const std::string& payload);

struct JournalContents {
    struct Entry {
        uint64_t offset;  // where its frame starts
        ev1::JournalEntry entry;
    };
    std::vector<Entry> entries;
    // Where an entry cut short at the end of the file starts (the file ends
    // inside it): the file is whole up to there.
    std::optional<uint64_t> tornAt;
};
// Every whole entry; damage anywhere but a torn last entry is an error naming
// `path` and the byte offset.
Result<JournalContents> readJournal(std::string_view bytes, const std::string& path);

}  // namespace zarn::emu
