// What a write records: undoing it restores the state byte for byte, and its
// journal entry replayed onto the state before it gives the state after it;
// the journal file beside the state: a torn last entry, damage, a journal of
// another state, and a second emulator kept off it.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "file_format.h"
#include "journal.h"
#include "store.h"

namespace zarn::emu {
namespace {

namespace fs = std::filesystem;

// Two states are compared by these bytes, so map entries have to come out in a fixed order, which
// the deterministic setting gives within one program.
std::string bytesOf(const ev1::State& state) {
    std::string out;
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    state.SerializeToCodedStream(&coded);
    // The coded stream takes buffer space from the string in advance. Trim gives back the unused
    // part; without it the returned string could end in extra bytes.
    coded.Trim();
    return out;
}

// A state with records in several sections, in a known order.
ev1::State startingState() {
    Store store;
    // Fills the store directly, outside begin and commit, so nothing is recorded for this setup.
    ev1::State& s = store.unrecorded();
    for (int i = 0; i < 6; ++i) {
        auto* p = s.add_projects();
        p->set_seq(store.nextSeq());
        p->mutable_project()->set_id("p" + std::to_string(i));
        auto* vm = s.add_vms();
        // The VMs go round three projects: vm0 and vm3 belong to p0, vm1 and vm4 to p1, vm2 and
        // vm5 to p2. Tests rely on vm3 being in p0 at position 3.
        vm->set_project_id("p" + std::to_string(i % 3));
        vm->mutable_vm()->set_id("vm" + std::to_string(i));
        (*vm->mutable_vm()->mutable_metadata())["n"] = std::to_string(i);
        auto* key = s.add_api_keys();
        key->set_id("k" + std::to_string(i));
    }
    // Returns a copy, since s refers into the store that ends with this function.
    return s;
}

// One random step of the kinds a handler takes: add, change a found record,
// remove by a predicate (records added in this write included), or draw a
// sequence number.
void randomStep(Store& store, std::mt19937& rng, int* counter) {
    // The counter runs on across the rounds, so a new id never equals an earlier one.
    std::string fresh = "new" + std::to_string((*counter)++);
    switch (rng() % 7) {
        case 0: {
            auto* p = store.add<ev1::ProjectRecord>();
            p->set_seq(store.nextSeq());
            p->mutable_project()->set_id(fresh);
            break;
        }
        case 1:
            // Has no project id, so a later lookup of this VM uses an empty one.
            store.add<ev1::VmRecord>()->mutable_vm()->set_id(fresh);
            break;
        case 2: {
            const auto& projects = store.data().projects();
            if (projects.empty()) break;
            // The id is copied out first, so it does not depend on a record that the store may
            // touch during the lookup.
            std::string id = projects.Get(static_cast<int>(rng() % projects.size())).project().id();
            // The id was just read from the state, so the lookup finds a record and its result is
            // used without a null check.
            store.findProject(id)->mutable_project()->set_billing_account_id(fresh);
            break;
        }
        case 3: {
            // A lookup that changes nothing.
            const auto& vms = store.data().vms();
            if (vms.empty()) break;
            const auto& vm = vms.Get(static_cast<int>(rng() % vms.size()));
            store.findVm(vm.project_id(), vm.vm().id());
            break;
        }
        case 4: {
            int parity = static_cast<int>(rng() % 2);
            int n = 0;
            // The predicate counts its own calls and picks alternate records, so the removed
            // positions are spread out and the ones between them have to close up.
            store.removeWhere<ev1::VmRecord>([&](const ev1::VmRecord&) { return (n++ % 2) == parity; });
            break;
        }
        case 5: {
            const auto& projects = store.data().projects();
            if (projects.empty()) break;
            std::string id = projects.Get(static_cast<int>(rng() % projects.size())).project().id();
            // Through the index, or by a walk: the same removal either way.
            if (rng() % 2 == 0) {
                store.removeProject(id);
            } else {
                store.removeWhere<ev1::ProjectRecord>([&](const ev1::ProjectRecord& p) { return p.project().id() == id; });
            }
            break;
        }
        case 6:
            // The first function selects about a third of the keys and the second changes them.
            // With no match the step records nothing.
            store.editWhere<ev1::ApiKeyRecord>([&](const ev1::ApiKeyRecord&) { return rng() % 3 == 0; },
                                               [&](ev1::ApiKeyRecord& k) { k.set_user_id(fresh); });
            break;
    }
}

// One write of random steps is checked from both sides. Its entry, applied to a copy of the state
// before it, must give the state after it, and a rollback must bring the earlier bytes back. The
// two paths use separate data, so a mistake in one cannot hide in the other.
TEST(RecordedChange, UndoRestoresAndReplayReproducesEveryMixOfSteps) {
    // The seed is fixed and mt19937 is defined exactly by the standard, so a failing round comes
    // back under the same number.
    std::mt19937 rng(20261215);
    int counter = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Store store;
        store.replace(startingState());
        // A few earlier writes, kept, so that the state has history.
        for (int w = 0; w < static_cast<int>(rng() % 3); ++w) {
            store.begin();
            for (int k = 0; k < 3; ++k) randomStep(store, rng, &counter);
            store.commit();
        }
        // A copy and not a reference: the steps below change the store's own state.
        const ev1::State before = store.data();
        const std::string beforeBytes = bytesOf(before);

        store.begin();
        int steps = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < steps; ++k) randomStep(store, rng, &counter);
        // The bytes and the entry have to be taken before the rollback, which discards both.
        const std::string afterBytes = bytesOf(store.data());
        ev1::JournalEntry entry = store.recorded();
        // Entries are numbered without gaps, so this one follows the last number in the earlier
        // state.
        entry.set_seq(before.journal_seq() + 1);

        ev1::State replayed = before;
        Err err = applyJournalEntry(&replayed, entry);
        ASSERT_FALSE(err) << err->text();
        // The write was not committed, so the journal number is taken over from the store, and the
        // comparison is about the records alone.
        replayed.set_journal_seq(store.data().journal_seq());
        EXPECT_EQ(bytesOf(replayed), afterBytes);

        store.rollback();
        EXPECT_EQ(bytesOf(store.data()), beforeBytes);

        // The index of projects followed every step and its undo.
        store.begin();
        for (const auto& p : before.projects()) {
            const ev1::ProjectRecord* found = store.findProject(p.project().id());
            ASSERT_NE(found, nullptr) << p.project().id();
            // A non-null result is not enough: an index that is off by one would return a
            // neighbour. The sequence number shows that it is the right record.
            EXPECT_EQ(found->seq(), p.seq());
        }
        EXPECT_EQ(store.findProject("never"), nullptr);
        store.rollback();
    }
}

// Lookups hand out records that can be changed, so the store cannot tell from the call alone
// whether something was edited. The entry must still leave out a record that was only looked at.
TEST(RecordedChange, AnEntryHoldsOnlyWhatChanged) {
    Store store;
    store.replace(startingState());
    store.begin();
    store.findProject("p1");  // looked at, not changed
    // vm3 is the fourth VM and its project is p0, so the entry must name position 3, counted from
    // zero.
    store.findVm("p0", "vm3")->mutable_vm()->set_machine_type("renamed");
    store.removeWhere<ev1::ApiKeyRecord>([](const ev1::ApiKeyRecord& k) { return k.id() == "k2" || k.id() == "k4"; });
    ev1::JournalEntry entry = store.recorded();
    ASSERT_EQ(entry.puts_size(), 1);
    EXPECT_EQ(entry.puts(0).section(), ev1::State::kVmsFieldNumber);
    EXPECT_EQ(entry.puts(0).position(), 3u);
    ASSERT_EQ(entry.removals_size(), 1);
    // Both removed keys share one removal, which lists two positions for the section.
    EXPECT_EQ(entry.removals(0).positions_size(), 2);
    store.commit();

    store.begin();
    store.findProject("p1");
    // A write that only looked at a record counts as empty even though findProject returned
    // something that could be edited.
    EXPECT_TRUE(store.isEmpty(store.recorded()));
    store.commit();
}

// findProject answers from an index, which has to follow additions, removals, undo and commit. A
// stale entry would return a removed project or the wrong record.
TEST(RecordedChange, ProjectsAreFoundThroughAddsRemovalsAndUndo) {
    Store store;
    store.replace(startingState());
    EXPECT_NE(store.findProject("p3"), nullptr);  // a reader before any write
    store.begin();
    EXPECT_EQ(store.findProject("fresh"), nullptr);
    store.add<ev1::ProjectRecord>()->mutable_project()->set_id("fresh");
    EXPECT_NE(store.findProject("fresh"), nullptr);
    // Returns how many records were removed, so the second call gives 0 instead of an error.
    EXPECT_EQ(store.removeProject("p2"), 1);
    EXPECT_EQ(store.removeProject("p2"), 0);
    EXPECT_EQ(store.findProject("p2"), nullptr);
    // Removing p2 moves the later projects up by one: p5 goes from position 5 to 4, and the index
    // has to move with it.
    EXPECT_NE(store.findProject("p5"), nullptr);
    // Undo has to work on the index in both directions: the added id disappears and the removed
    // one is found again.
    store.rollback();
    EXPECT_EQ(store.findProject("fresh"), nullptr);
    EXPECT_NE(store.findProject("p2"), nullptr);

    store.begin();
    store.add<ev1::ProjectRecord>()->mutable_project()->set_id("kept");
    store.commit();
    ev1::ProjectRecord* kept = store.findProject("kept");  // a reader after the write
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->project().id(), "kept");
    EXPECT_EQ(store.findProject("missing"), nullptr);
    store.begin();
    // Removal by a predicate does not go through the id, yet the index has to lose the project as
    // well.
    store.removeWhere<ev1::ProjectRecord>([](const ev1::ProjectRecord& p) { return p.project().id() == "kept"; });
    store.commit();
    EXPECT_EQ(store.findProject("kept"), nullptr);
    EXPECT_NE(store.findProject("p0"), nullptr);
}

TEST(RecordedChange, AnEntryThatDoesNotFitTheStateIsRefused) {
    ev1::State state = startingState();
    ev1::JournalEntry entry;
    entry.set_seq(1);
    auto* put = entry.add_puts();
    put->set_section(ev1::State::kProjectsFieldNumber);
    // The state has six projects, so position 40 neither replaces one nor adds one at the end.
    put->set_position(40);
    EXPECT_TRUE(applyJournalEntry(&state, entry));
    // Cleared before the next case, so that a refusal can come only from the part being tested.
    entry.clear_puts();
    auto* removal = entry.add_removals();
    removal->set_section(ev1::State::kVmsFieldNumber);
    removal->add_positions(99);
    EXPECT_TRUE(applyJournalEntry(&state, entry));
    entry.clear_removals();
    // The format version is a single number and not a list of records, so nothing can be removed
    // from it.
    entry.add_removals()->set_section(ev1::State::kFormatVersionFieldNumber);
    EXPECT_TRUE(applyJournalEntry(&state, entry));
}

// Puts a state path and its journal into a new directory. Only the path is set here; a test
// creates the files it needs, and Journal::pathFor gives the journal's name.
class JournalFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zarn-emu-journal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        state_ = dir_ + "/state.bin";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Builds an entry that adds one project. The position must equal the number of projects
    // already there, so entry 1 goes to 0 and entry 2 to 1.
    static ev1::JournalEntry addProject(uint64_t seq, const std::string& id, int position) {
        ev1::JournalEntry entry;
        entry.set_seq(seq);
        entry.set_next_seq(seq);
        auto* put = entry.add_puts();
        put->set_section(ev1::State::kProjectsFieldNumber);
        put->set_position(static_cast<uint32_t>(position));
        ev1::ProjectRecord record;
        record.mutable_project()->set_id(id);
        put->set_record(record.SerializeAsString());
        return entry;
    }

    // A replay beside a state file that holds something.
    static Err replay(Journal& journal, ev1::State* state, std::string* notice = nullptr) {
        // The 100 stands for the size of the state file. A size of 0 or -1 means an empty or
        // missing file, and replay refuses whole entries beside one.
        return journal.replay(state, "state.bin", 100, notice);
    }

    std::string dir_;
    std::string state_;
};

TEST_F(JournalFile, ReplaysWholeEntriesAfterTheStateAndStopsAtATornOne) {
    {
        // This journal lives in its own block, so it is closed before the same state is opened
        // again below; a second opener would be refused while it exists.
        Journal journal;
        ASSERT_FALSE(journal.open(state_));
        ev1::State empty;
        ASSERT_FALSE(replay(journal, &empty));
        uint64_t ticket = 0;
        for (int i = 1; i <= 3; ++i) {
            // The ticket returned by append marks how far the file has to be synced. Only the last
            // one is kept, since syncing up to it covers the earlier entries.
            ASSERT_FALSE(journal.append(addProject(i, "p" + std::to_string(i), i - 1), &ticket));
        }
        ASSERT_FALSE(journal.syncUpTo(ticket));
    }
    // A fourth entry cut short by a crash.
    std::string whole;
    {
        std::ifstream in(Journal::pathFor(state_), std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string fourth;
    {
        // A second journal beside another state file produces the exact bytes of a fourth entry
        // without touching the first journal.
        Journal scratch;
        ASSERT_FALSE(scratch.open(dir_ + "/other.bin"));
        uint64_t ticket = 0;
        ASSERT_FALSE(scratch.append(addProject(4, "p4", 3), &ticket));
        std::ifstream in(Journal::pathFor(dir_ + "/other.bin"), std::ios::binary);
        fourth.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Drops the header line, which leaves the bare frame to append.
        fourth.erase(0, kJournalHeader.size());
    }
    {
        std::ofstream out(Journal::pathFor(state_), std::ios::binary | std::ios::app);
        // Three bytes are missing from the payload's end, so the frame header promises more than
        // the file holds.
        out << fourth.substr(0, fourth.size() - 3);
    }

    Journal journal;
    ASSERT_FALSE(journal.open(state_));
    ev1::State state;
    std::string notice;
    ASSERT_FALSE(replay(journal, &state, &notice));
    ASSERT_EQ(state.projects_size(), 3);
    // The notice gives the offset where the unfinished entry starts, which is the length of the
    // whole part, and the number of bytes dropped.
    EXPECT_EQ(notice, "journal " + Journal::pathFor(state_) + " ends inside an entry at byte " +
                          std::to_string(whole.size()) + " (" + std::to_string(fourth.size() - 3) +
                          " bytes of a write that was never answered): cut off there");
    // Replay has also shortened the file itself; otherwise the next entry would be written behind
    // the fragment and could not be read.
    EXPECT_EQ(fs::file_size(Journal::pathFor(state_)), whole.size());
    EXPECT_EQ(state.projects(2).project().id(), "p3");
    EXPECT_EQ(state.journal_seq(), 3u);

    // A journal that does not continue the state is left out: a state file
    // written after it, or one deleted.
    for (uint64_t seq : {uint64_t(2), uint64_t(0), uint64_t(77)}) {
        ev1::State other;
        other.add_projects()->mutable_project()->set_id("mine");
        // The loop's 0 stands for 100 here. The journal starts at entry 1 and so continues only a
        // state at 0; for 2, 100 and 77 it is left out as a whole, without an error.
        other.set_journal_seq(seq == 0 ? 100 : seq);
        ASSERT_FALSE(replay(journal, &other));
        // Only the project added above remains, so none of the three entries was applied.
        EXPECT_EQ(other.projects_size(), 1);
    }

    // A damaged entry with whole ones after it is refused, not skipped.
    {
        std::string damaged = whole;
        // The first entry's bytes begin after the header line and the frame header. The error must
        // name this offset, not that of the changed byte, because the checksum covers the payload
        // as a whole.
        const size_t payload = kJournalHeader.size() + kFrameHeaderBytes;
        damaged[payload + 1] = static_cast<char>(damaged[payload + 1] ^ 0x40);  // inside the first entry's bytes
        std::ofstream(Journal::pathFor(dir_ + "/damaged.bin"), std::ios::binary) << damaged;
        Journal broken;
        ASSERT_FALSE(broken.open(dir_ + "/damaged.bin"));
        ev1::State fresh;
        Err damage = replay(broken, &fresh);
        ASSERT_TRUE(damage);
        EXPECT_NE(damage->text().find("is damaged at byte " + std::to_string(payload)), std::string::npos)
            << damage->text();
        // The state stays empty: the two whole entries behind the damage are not applied either.
        EXPECT_EQ(fresh.projects_size(), 0);

        // Beside a missing or empty state file, whole entries are refused too.
        std::ofstream(Journal::pathFor(dir_ + "/lost.bin"), std::ios::binary) << whole;
        Journal lost;
        ASSERT_FALSE(lost.open(dir_ + "/lost.bin"));
        // -1 says that the state file is missing, 0 that it is empty. Entries without their state
        // mean that it was lost, and replaying them onto nothing would pass off a part as the
        // whole.
        for (int64_t stateBytes : {int64_t(-1), int64_t(0)}) {
            Err refused = lost.replay(&fresh, dir_ + "/lost.bin", stateBytes, nullptr);
            ASSERT_TRUE(refused);
            EXPECT_NE(refused->text().find(stateBytes < 0 ? "/lost.bin is missing" : "/lost.bin is empty"),
                      std::string::npos)
                << refused->text();
        }
    }

    // So is a gap between entries.
    ASSERT_FALSE(journal.clear());
    uint64_t ticket = 0;
    ASSERT_FALSE(journal.append(addProject(1, "p1", 0), &ticket));
    // append takes the number as it is given; the gap is found only by replay.
    ASSERT_FALSE(journal.append(addProject(3, "p3", 1), &ticket));
    ev1::State fresh;
    Err err = replay(journal, &fresh);
    ASSERT_TRUE(err);
    EXPECT_NE(err->text().find("entry 3 after 1"), std::string::npos) << err->text();
}

// While the first journal is open it holds the state, and a second one is refused even within the
// same process. Two writers would mix their entries in one file.
TEST_F(JournalFile, ASecondOpenerIsRefused) {
    Journal first;
    ASSERT_FALSE(first.open(state_));
    Journal second;
    Err err = second.open(state_);
    ASSERT_TRUE(err);
    // The message names the state file, which the user chose, and not the journal beside it.
    EXPECT_EQ(err->text(), "state file " + state_ + " is in use by another emulator");
    // The journal holds the same records as the state file, so it too is open to its owner only.
    EXPECT_EQ(fs::status(Journal::pathFor(state_)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace zarn::emu
