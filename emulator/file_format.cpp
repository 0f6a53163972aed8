#include "file_format.h"

#include <google/protobuf/util/json_util.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace zarn::emu {

namespace {

// "zarn-emulator-state v2 crc32=1a2b3c4d bytes=1234\n"
constexpr std::string_view kStateMagic = "zarn-emulator-state v";
constexpr std::string_view kJournalMagic = kJournalHeader;

void putLe32(char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

uint32_t getLe32(std::string_view in, size_t at) {
    uint32_t value = 0;
    // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // higher bits. Callers check first that four bytes are there.
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return value;
}

// Where a file that was meant to begin with `magic` differs from it, when it
// differs in a byte or two (damage); nullopt when it matches or is plainly
// something else (a file of the first format).
std::optional<size_t> damagedMagic(std::string_view bytes, std::string_view magic) {
    if (bytes.size() < magic.size()) return std::nullopt;
    std::optional<size_t> first;
    int differing = 0;
    for (size_t i = 0; i < magic.size(); ++i) {
        if (bytes[i] == magic[i]) continue;
        if (!first) first = i;
        ++differing;
    }
    // Three or more differing bytes count as another kind of file, so the caller goes on to read
    // the first format.
    return differing > 0 && differing <= 2 ? first : std::nullopt;
}

Error stateDamage(const std::string& path, uint64_t offset, const std::string& what) {
    return Error("state file " + path + " is damaged at byte " + std::to_string(offset) + ": " + what);
}

Error journalDamage(const std::string& path, uint64_t offset, const std::string& what) {
    return Error("journal " + path + " is damaged at byte " + std::to_string(offset) + ": " + what);
}

// Reads decimal digits at *at; false when there are none or too many.
bool readNumber(std::string_view text, size_t* at, uint64_t* value) {
    size_t start = *at;
    *value = 0;
    // Nineteen digits always fit in 64 bits. A twentieth is left unread at *at for the caller's
    // next check to meet.
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && *at - start < 19) {
        *value = *value * 10 + static_cast<uint64_t>(text[*at] - '0');
        ++*at;
    }
    return *at > start;
}

bool readHex32(std::string_view text, size_t* at, uint32_t* value) {
    // Takes exactly eight lower-case digits, the form %08x writes in encodeStateFile. *at moves
    // only on success, so an error names the checksum's first byte.
    if (text.size() - *at < 8) return false;
    *value = 0;
    for (size_t i = 0; i < 8; ++i) {
        char c = text[*at + i];
        uint32_t digit = c >= '0' && c <= '9' ? static_cast<uint32_t>(c - '0')
                         : c >= 'a' && c <= 'f' ? static_cast<uint32_t>(c - 'a' + 10)
                                                : 16;
        if (digit == 16) return false;
        *value = (*value << 4) | digit;
    }
    *at += 8;
    return true;
}

bool expect(std::string_view text, size_t* at, std::string_view word) {
    if (text.substr(*at, word.size()) != word) return false;
    *at += word.size();
    return true;
}

Result<ev1::State> parseState(std::string_view bytes, bool json, const std::string& path) {
    ev1::State state;
    if (json) {
        google::protobuf::util::JsonParseOptions options;
        auto status = google::protobuf::util::JsonStringToMessage(
            google::protobuf::StringPiece(bytes.data(), bytes.size()), &state, options);
        if (!status.ok()) {
            return Error("state file " + path + " is not a valid state: " + std::string(status.message()));
        }
    } else if (!state.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        return Error("state file " + path + " is not a valid state");
    }
    return state;
}

// The checked payload of a state file with a header, or the damage found.
Result<std::string_view> checkedStatePayload(std::string_view bytes, const std::string& path) {
    size_t at = kStateMagic.size();
    uint64_t format = 0;
    if (!readNumber(bytes, &at, &format)) return stateDamage(path, at, "no file format in the header");
    // Judged before the rest of the header is read, so a newer file is reported as newer and not
    // as damaged, whatever follows the number.
    if (format > static_cast<uint64_t>(kFileFormat)) {
        return Error("state file " + path + " was written by a newer emulator (file format " + std::to_string(format) +
                     ")");
    }
    // Files of the first format have no such header, so a lower number here counts as damage.
    if (format != static_cast<uint64_t>(kFileFormat)) {
        return stateDamage(path, kStateMagic.size(), "unknown file format " + std::to_string(format));
    }
    uint32_t crc = 0;
    uint64_t length = 0;
    if (!expect(bytes, &at, " crc32=") || !readHex32(bytes, &at, &crc)) {
        return stateDamage(path, at, "the header's checksum is unreadable");
    }
    if (!expect(bytes, &at, " bytes=") || !readNumber(bytes, &at, &length)) {
        return stateDamage(path, at, "the header's length is unreadable");
    }
    if (!expect(bytes, &at, "\n")) return stateDamage(path, at, "the header does not end there");
    std::string_view payload = bytes.substr(at);
    // Compared before the checksum so that the error can name where the lengths part: with 100
    // bytes promised, a payload of 80 is reported at its end and one of 120 at its 101st byte.
    if (payload.size() != length) {
        return stateDamage(path, at + std::min<uint64_t>(length, payload.size()),
                           "the header gives " + std::to_string(length) + " bytes after it, the file holds " +
                               std::to_string(payload.size()));
    }
    if (checksumOf(payload) != crc) {
        return stateDamage(path, at,
                           "the " + std::to_string(length) + " bytes from here do not match the header's checksum");
    }
    return payload;
}

// The journal of the first format: length and CRC-32 of each entry, no
// check of the length itself (a bad one reads as a torn end).
Result<JournalContents> readFirstFormatJournal(std::string_view bytes, const std::string& path) {
    constexpr size_t kHeader = 8;
    JournalContents contents;
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < kHeader) {
            contents.tornAt = at;
            break;
        }
        uint32_t length = getLe32(bytes, at);
        uint32_t crc = getLe32(bytes, at + 4);
        if (length > kMaxEntryBytes || bytes.size() - at - kHeader < length) {
            contents.tornAt = at;
            break;
        }
        std::string_view payload = bytes.substr(at + kHeader, length);
        ev1::JournalEntry entry;
        if (checksumOf(payload) != crc || !entry.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
            // Only the last entry may fail its check and still pass as torn: in a file of 100
            // bytes, an entry at 60 with length 32 ends at 60 + 8 + 32 = 100. With more bytes
            // behind it, the same failure is damage.
            if (at + kHeader + length == bytes.size()) {
                contents.tornAt = at;
                break;
            }
            return journalDamage(path, at, "the entry does not match its checksum");
        }
        contents.entries.push_back({at, std::move(entry)});
        at += kHeader + length;
    }
    return contents;
}

// Whether the bytes begin with a whole entry of the first format: a length
// that fits, its checksum, and a journal entry of a change (sequence 1 or
// later). Zeroed bytes are no such entry: an empty payload has checksum 0.
bool startsWithFirstFormatEntry(std::string_view bytes) {
    constexpr size_t kHeader = 8;
    if (bytes.size() < kHeader) return false;
    uint32_t length = getLe32(bytes, 0);
    if (length == 0 || length > kMaxEntryBytes || bytes.size() - kHeader < length) return false;
    std::string_view payload = bytes.substr(kHeader, length);
    ev1::JournalEntry entry;
    return checksumOf(payload) == getLe32(bytes, 4) &&
           entry.ParseFromArray(payload.data(), static_cast<int>(payload.size())) && entry.seq() > 0;
}

// The first byte where the bytes differ from the header they should begin
// with; the caller knows that they do differ.
size_t firstDifference(std::string_view bytes, std::string_view header) {
    size_t at = 0;
    while (at < bytes.size() && at < header.size() && bytes[at] == header[at]) ++at;
    return at;
}

}  // namespace

uint32_t checksumOf(std::string_view bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most 4 GiB a call.
    while (!bytes.empty()) {
        // Pieces of 1 GiB, so 2.5 GiB takes three calls. Each call carries the running value on,
        // which gives the same result as one call over all the bytes.
        size_t chunk = std::min<size_t>(bytes.size(), 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(chunk));
        bytes.remove_prefix(chunk);
    }
    return static_cast<uint32_t>(crc);
}

Result<std::string> encodeStateFile(const ev1::State& state, bool json) {
    std::string payload;
    if (json) {
        google::protobuf::util::JsonPrintOptions options;
        options.add_whitespace = true;
        options.preserve_proto_field_names = true;
        auto status = google::protobuf::util::MessageToJsonString(state, &payload, options);
        if (!status.ok()) return Error("could not encode state: " + std::string(status.message()));
    } else if (!state.SerializeToString(&payload)) {
        return Error("could not encode state");
    }
    char header[96];
    // checkedStatePayload reads this line field by field, so the two must change together. The
    // checksum and the count cover the payload only. The longest possible line has 75 characters,
    // which fits the buffer with its final zero.
    std::snprintf(header, sizeof header, "%.*s%d crc32=%08x bytes=%llu\n", static_cast<int>(kStateMagic.size()),
                  kStateMagic.data(), kFileFormat, checksumOf(payload), static_cast<unsigned long long>(payload.size()));
    return std::string(header) + payload;
}

// The header does not say whether the payload is JSON or binary, so json must be the same as when
// the file was written.
Result<ev1::State> decodeStateFile(std::string_view bytes, bool json, const std::string& path) {
    std::string_view payload = bytes;
    if (bytes.substr(0, kStateMagic.size()) == kStateMagic) {
        auto checked = checkedStatePayload(bytes, path);
        if (!checked) return checked.error();
        payload = *checked;
    } else if (auto at = damagedMagic(bytes, kStateMagic)) {
        return stateDamage(path, *at, "the header is not the state file's");
    }
    // Else a file of the first format, without a checksum.
    return parseState(payload, json, path);
}

// The payload must not exceed kMaxEntryBytes, since readJournal refuses a longer entry.
std::string frameJournalEntry(const std::string& payload) {
    std::string frame(kFrameHeaderBytes, '\0');
    putLe32(frame.data(), static_cast<uint32_t>(payload.size()));
    putLe32(frame.data() + 4, checksumOf(payload));
    // Covers the eight bytes just written, so it must come after them. It lets readJournal tell a
    // changed length, which is damage, from an entry cut short.
    putLe32(frame.data() + 8, checksumOf(std::string_view(frame.data(), 8)));
    frame += payload;
    return frame;
}

Result<JournalContents> readJournal(std::string_view bytes, const std::string& path) {
    JournalContents contents;
    if (bytes.empty()) return contents;
    if (bytes.size() < kJournalMagic.size() && kJournalMagic.substr(0, bytes.size()) == bytes) {
        contents.tornAt = 0;  // the header line itself cut short
        return contents;
    }
    if (bytes.substr(0, kJournalMagic.size()) != kJournalMagic) {
        // Read as a journal of the first format only when it plainly is one:
        // anything else is a damaged header, never a reason to drop entries.
        if (startsWithFirstFormatEntry(bytes)) return readFirstFormatJournal(bytes, path);
        return journalDamage(path, firstDifference(bytes, kJournalMagic), "the header is not the journal's");
    }
    size_t at = kJournalMagic.size();
    while (at < bytes.size()) {
        // The file ending inside an entry's frame is the one crash we know
        // of: the write of an entry that was never answered.
        if (bytes.size() - at < kFrameHeaderBytes) {
            contents.tornAt = at;
            break;
        }
        uint32_t length = getLe32(bytes, at);
        uint32_t crc = getLe32(bytes, at + 4);
        if (checksumOf(bytes.substr(at, 8)) != getLe32(bytes, at + 8)) {
            return journalDamage(path, at, "the entry's length or checksum is not what was written");
        }
        if (length > kMaxEntryBytes) return journalDamage(path, at, "an entry of " + std::to_string(length) + " bytes");
        if (bytes.size() - at - kFrameHeaderBytes < length) {
            contents.tornAt = at;
            break;
        }
        std::string_view payload = bytes.substr(at + kFrameHeaderBytes, length);
        if (checksumOf(payload) != crc) {
            return journalDamage(path, at + kFrameHeaderBytes, "the entry's bytes do not match their checksum");
        }
        ev1::JournalEntry entry;
        if (!entry.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
            return journalDamage(path, at + kFrameHeaderBytes, "the entry is not a journal entry");
        }
        contents.entries.push_back({at, std::move(entry)});
        at += kFrameHeaderBytes + length;
    }
    return contents;
}

}  // namespace zarn::emu
