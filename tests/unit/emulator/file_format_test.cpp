// The bytes of the state file and the journal: every damage is found and
// placed, a journal that ends inside an entry is told apart from one damaged
// before its end, and files of the first format (no checksums) still read.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "file_format.h"

namespace zarn::emu {
namespace {

// The ids are plain text inside the serialized bytes, which lets the damage test find "s-3" and
// alter it in place.
ev1::State sampleState() {
    ev1::State state;
    state.set_format_version(1);
    state.set_next_seq(7);
    for (const char* id : {"s-1", "s-2", "s-3"}) state.add_projects()->mutable_project()->set_id(id);
    return state;
}

// Builds an entry with a single put, whose record is a project message serialized on its own. With
// sequence numbers below 128 and ids of equal length, entries come out the same size, since each
// number then takes one varint byte.
ev1::JournalEntry entry(uint64_t seq, const std::string& id) {
    ev1::JournalEntry e;
    e.set_seq(seq);
    e.set_next_seq(seq);
    auto* put = e.add_puts();
    put->set_section(ev1::State::kProjectsFieldNumber);
    put->set_position(static_cast<uint32_t>(seq));
    ev1::ProjectRecord record;
    record.mutable_project()->set_id(id);
    put->set_record(record.SerializeAsString());
    return e;
}

// Takes the bytes by value, so the caller's good copy stays intact. Flipping a single bit keeps
// the length, and every offset worked out from the original still holds.
std::string flipped(std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
}

TEST(StateFileBytes, ReadBackInBothFormsAndFromTheFirstFormat) {
    for (bool json : {false, true}) {
        auto bytes = encodeStateFile(sampleState(), json);
        ASSERT_TRUE(bytes);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(bytes->rfind("zarn-emulator-state v2 crc32=", 0), 0u);
        auto read = decodeStateFile(*bytes, json, "s");
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(read->SerializeAsString(), sampleState().SerializeAsString());
        // The first format: the bare message, no header, no checksum.
        auto bare = decodeStateFile(bytes->substr(bytes->find('\n') + 1), json, "s");
        ASSERT_TRUE(bare) << bare.error().text();
        EXPECT_EQ(bare->SerializeAsString(), sampleState().SerializeAsString());
    }
}

TEST(StateFileBytes, DamageIsPlaced) {
    const std::string good = *encodeStateFile(sampleState(), false);
    // The header is one line, so the state begins right after the first line end.
    const size_t payload = good.find('\n') + 1;
    std::string renamed = good;
    // Same length and still a well-formed message: only the checksum can tell that the id has
    // changed.
    renamed[renamed.find("s-3") + 2] = 'f';
    // Each message places the damage at the first byte known to be wrong. A file cut by 4 bytes is
    // reported at its new end, and an extra byte at the old end. Byte 29 is the first digit of the
    // checksum, as the text through "crc32=" takes 29 bytes. The length case overwrites the last
    // digit before the line end with x, so the error falls at payload - 2.
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"a byte of the state", renamed,
         "state file s is damaged at byte " + std::to_string(payload) + ": the " +
             std::to_string(good.size() - payload) + " bytes from here do not match the header's checksum"},
        {"cut short", good.substr(0, good.size() - 4),
         "state file s is damaged at byte " + std::to_string(good.size() - 4) + ": the header gives " +
             std::to_string(good.size() - payload) + " bytes after it, the file holds " +
             std::to_string(good.size() - payload - 4)},
        {"bytes after its end", good + "x", "state file s is damaged at byte " + std::to_string(good.size())},
        {"the magic", flipped(good, 3), "state file s is damaged at byte 3: the header is not the state file's"},
        {"the checksum", flipped(good, 29), "state file s is damaged at byte 29: the header's checksum is unreadable"},
        {"the length", good.substr(0, payload - 2) + "x\n" + good.substr(payload),
         "state file s is damaged at byte " + std::to_string(payload - 2) + ": the header does not end there"},
        {"a newer file format", "zarn-emulator-state v3 crc32=00000000 bytes=0\n",
         "state file s was written by a newer emulator (file format 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = decodeStateFile(c.bytes, false, "s");
        ASSERT_FALSE(read);
        // Only the start of the message is compared, because the expected text may leave off its
        // ending.
        EXPECT_EQ(read.error().text().substr(0, c.message.size()), c.message) << read.error().text();
    }
}

std::string journalOf(const std::vector<ev1::JournalEntry>& entries) {
    std::string bytes(kJournalHeader);
    for (const auto& e : entries) bytes += frameJournalEntry(e.SerializeAsString());
    return bytes;
}

TEST(JournalBytes, AnEntryCutShortAtTheEndIsToldApartFromDamage) {
    const std::string good = journalOf({entry(1, "a"), entry(2, "b"), entry(3, "c")});
    // A frame is a header of kFrameHeaderBytes followed by the payload, so each frame starts where
    // the previous payload ends.
    const size_t second = kJournalHeader.size() + kFrameHeaderBytes + entry(1, "a").ByteSizeLong();
    const size_t third = second + kFrameHeaderBytes + entry(2, "b").ByteSizeLong();

    // A torn journal still yields the entries before the tear, and tornAt is the start of the
    // incomplete frame: with 5 bytes of the third frame left, two entries are read and the tear is
    // at third. A length damaged so that it runs past the end must not pass for such a tear, or
    // the entries after it would be lost silently. A last frame that is complete but fails its
    // checksum is damage too. Frame header damage is placed at the frame's start, payload damage
    // at the payload's.
    struct Case {
        const char* name;
        std::string bytes;
        size_t entries;
        std::optional<uint64_t> tornAt;
        std::string damage;  // empty: read
    } cases[] = {
        {"whole", good, 3, std::nullopt, ""},
        {"empty", "", 0, std::nullopt, ""},
        {"the header line only", std::string(kJournalHeader), 0, std::nullopt, ""},
        {"the header line cut short", std::string(kJournalHeader.substr(0, 9)), 0, 0, ""},
        {"ends inside the last frame's header", good.substr(0, third + 5), 2, third, ""},
        {"ends inside the last payload", good.substr(0, good.size() - 1), 2, third, ""},
        {"a middle entry's length", flipped(good, second), 0, std::nullopt,
         "journal j is damaged at byte " + std::to_string(second) + ": the entry's length or checksum"},
        {"a middle entry's length, grown past the end", flipped(good, second + 3), 0, std::nullopt,
         "journal j is damaged at byte " + std::to_string(second) + ": the entry's length or checksum"},
        {"a middle entry's payload", flipped(good, second + kFrameHeaderBytes + 2), 0, std::nullopt,
         "journal j is damaged at byte " + std::to_string(second + kFrameHeaderBytes) +
             ": the entry's bytes do not match their checksum"},
        {"the last entry's payload, whole", flipped(good, good.size() - 1), 0, std::nullopt,
         "journal j is damaged at byte " + std::to_string(third + kFrameHeaderBytes)},
        {"the header line", flipped(good, 4), 0, std::nullopt,
         "journal j is damaged at byte 4: the header is not the journal's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = readJournal(c.bytes, "j");
        // For a refused journal the entries and tornAt columns mean nothing, so the case ends
        // here.
        if (!c.damage.empty()) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().text().substr(0, c.damage.size()), c.damage) << read.error().text();
            continue;
        }
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(read->entries.size(), c.entries);
        EXPECT_EQ(read->tornAt, c.tornAt);
        // The entries were numbered from 1, so this shows that what was read is an unbroken run
        // from the start, in order.
        for (size_t i = 0; i < read->entries.size(); ++i) EXPECT_EQ(read->entries[i].entry.seq(), i + 1);
    }
}

// However much of the header line is damaged, zeroed or missing, the journal
// is refused at the first byte that differs; only a true prefix of the line
// is a torn start. Never are its entries dropped as a first-format journal's.
TEST(JournalBytes, ADamagedHeaderLineIsRefusedAtItsFirstDifferingByte) {
    const std::string good = journalOf({entry(1, "a"), entry(2, "b")});
    const std::string entries = good.substr(kJournalHeader.size());
    // XOR with a nonzero value changes every listed byte, so the lowest index in the list is the
    // one the error must name.
    auto damaged = [&](std::initializer_list<size_t> at) {
        std::string bytes = good;
        for (size_t i : at) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
        return bytes;
    };
    std::string zeroed = good;
    std::fill_n(zeroed.begin(), kJournalHeader.size(), '\0');
    std::string middleCut = good;
    // Removes bytes 9 to 14, which moves the rest of the line forward; the first mismatch is then
    // at 9.
    middleCut.erase(9, 6);

    // The header line is 25 bytes long, with its line end at index 24. Where the line or its end
    // is missing, the first frame's bytes stand in its place and must be reported as a mismatch,
    // at 0 or 24.
    struct Case {
        const char* name;
        std::string bytes;
        size_t at;
    } cases[] = {
        {"three bytes", damaged({3, 10, 20}), 3},
        {"every byte", damaged({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}), 0},
        {"the version", damaged({23}), 23},
        {"the line end", damaged({24}), 24},
        {"zeroed", zeroed, 0},
        {"a piece cut from its middle", middleCut, 9},
        {"the line missing, the entries kept", entries, 0},
        {"the line without its line end", good.substr(0, 24) + entries, 24},
        {"shorter than the line, no prefix of it", "zarn-emulatXr", 11},
        {"one byte that is no prefix", "q", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = readJournal(c.bytes, "j");
        ASSERT_FALSE(read) << read->entries.size() << " entries";
        EXPECT_EQ(read.error().text(),
                  "journal j is damaged at byte " + std::to_string(c.at) + ": the header is not the journal's");
    }
    // Starts at 1 because an empty journal reads as empty with no tear, and stops one short of the
    // full line, which is a whole journal without entries.
    for (size_t size = 1; size < kJournalHeader.size(); ++size) {
        auto read = readJournal(good.substr(0, size), "j");
        ASSERT_TRUE(read) << size << ": " << read.error().text();
        EXPECT_EQ(read->tornAt, std::optional<uint64_t>(0)) << size;
    }
}

TEST(JournalBytes, AJournalOfTheFirstFormatStillReads) {
    // Frames of a length and a CRC-32, without the header line.
    std::string old;
    for (int seq = 1; seq <= 2; ++seq) {
        std::string frame = frameJournalEntry(entry(static_cast<uint64_t>(seq), "p").SerializeAsString());
        // Keeps the first 8 bytes of the frame header, the length and the payload's CRC-32, and
        // leaves out the rest of it, which the first format did not have.
        old += frame.substr(0, 8) + frame.substr(kFrameHeaderBytes);
    }
    auto read = readJournal(old, "j");
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->entries.size(), 2u);
    EXPECT_EQ(read->entries[1].entry.seq(), 2u);
    // Both frames are the same size, so the second begins exactly halfway. The offset is that of
    // the frame, not of its payload.
    EXPECT_EQ(read->entries[1].offset, old.size() / 2);
}

}  // namespace
}  // namespace zarn::emu
