/*
 * Keeps the emulator's state in one protobuf message and records each write as a list of steps, so
 * that it can be undone or turned into a journal entry. A write runs begin(), then adds, edits and
 * removals, then recorded() while the steps still exist, and ends in commit() or rollback().
 * Steps, the project index and the change's sets all refer to records by address, so removed
 * records are kept alive until the change ends. Applying a journal entry repeats its removals and
 * then its puts on a bare state; loading and saving handle the whole state as a file.
 */
#include "store.h"

#include "file_format.h"
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <algorithm>
#include <map>
#include <unordered_map>

namespace zarn::emu {

Store::Store() { state_.set_format_version(kStateFormatVersion); }

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Section numbers are field numbers of State, and those in a journal entry come from outside, so a
// number that is unknown or names anything but a repeated message field gives null instead of
// reaching reflection, which would abort on it.
const FieldDescriptor* sectionField(int number) {
    const FieldDescriptor* field = ev1::State::descriptor()->FindFieldByNumber(number);
    if (!field || !field->is_repeated() || field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) return nullptr;
    return field;
}

// Moves the element at `from` to `to` (to <= from), shifting those between.
void moveBack(ev1::State* state, const FieldDescriptor* field, int from, int to) {
    const auto* reflection = state->GetReflection();
    // Neighbouring swaps keep the order of the others: moving 3 to 1 in [a, b, c, x] gives [a, b,
    // x, c], then [a, x, b, c]. Swaps exchange pointers, so the addresses held by steps and the
    // index stay valid.
    for (int i = from; i > to; --i) reflection->SwapElements(state, field, i, i - 1);
}

}  // namespace

void Store::begin() {
    change_ = std::make_unique<Change>();
    change_->nextSeqBefore_ = state_.next_seq();
}

void Store::noteEdit(int section, Message* record) {
    // Only the state before the first edit matters for an undo, so later edits of the same record
    // cost no copy. A record added by this change needs none either, since undoing the addition
    // drops it whole.
    if (change_->added_.count(record) || change_->edited_.count(record)) return;
    std::unique_ptr<Message> before(record->New());
    before->CopyFrom(*record);
    change_->steps_.push_back({Change::Step::kEdited, section, record, std::move(before), {}});
    change_->edited_.insert(record);
}

void Store::commit() {
    change_.reset();
    indexProjects();  // still under the writer's lock: readers then find by the index too
}

// Taking a sequence number alone counts as a change, for the counter must be journaled too. That
// comparison needs the running change, so ask before commit(), which discards it.
bool Store::isEmpty(const ev1::JournalEntry& entry) const {
    return entry.removals_size() == 0 && entry.puts_size() == 0 &&
           (!change_ || change_->nextSeqBefore_ == state_.next_seq());
}

// Projects stand in ascending order of seq (token-paged lists rely on it),
// so each is found by a search, not a walk. Empty when one is not where its
// seq says: the caller walks then.
template <class Records>
std::vector<std::pair<int, const Message*>> Store::projectPositions(const Records& records) const {
    std::vector<std::pair<int, const Message*>> found;
    const auto& projects = state_.projects();
    for (const auto& entry : records) {
        const auto* record = static_cast<const ev1::ProjectRecord*>(entry.first);
        auto it = std::lower_bound(projects.begin(), projects.end(), record->seq(),
                                   [](const ev1::ProjectRecord& p, uint64_t seq) { return p.seq() < seq; });
        // One misplaced record discards the whole result, since a partial list would make the
        // caller's walk add the records already found a second time.
        if (it == projects.end() || &*it != record) return {};
        found.emplace_back(static_cast<int>(it - projects.begin()), record);
    }
    // Written in descending order of position, as the walk finds them.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return found;
}

// Needs the change that commit() discards: without one, the entry carries only next_seq. Removals
// are written in the order they happened, each with positions valid at its moment, while puts
// carry final positions. This is why a reader must apply all removals first.
ev1::JournalEntry Store::recorded() const {
    ev1::JournalEntry entry;
    entry.set_next_seq(state_.next_seq());
    const Change* change = change_.get();
    if (!change) return entry;
    // Removals by their positions at the time, leaving out records that this
    // change added (the journal never held them).
    std::map<int, std::unordered_map<const Message*, const Change::Step*>> touched;
    // Records edited and then removed are not in the state to be found.
    std::unordered_set<const Message*> gone;
    for (const auto& step : change->steps_) {
        if (step.kind != Change::Step::kRemoved) continue;
        for (const auto& removed : step.removed) gone.insert(removed.second.get());
    }
    for (const auto& step : change->steps_) {
        // A record that was added or edited and later removed has no final position, so it gets no
        // put; its removal step, if it is an old record, says all there is to say.
        if (step.kind != Change::Step::kRemoved && gone.count(step.record)) continue;
        if (step.kind == Change::Step::kRemoved) {
            ev1::JournalRemoval removal;
            removal.set_section(step.section);
            for (const auto& [position, record] : step.removed) {
                // New records stand after all old ones, so leaving them out does not shift the old
                // positions. With three old records and two new ones, removing positions 1 and 4
                // journals only 1.
                if (!change->added_.count(record.get())) removal.add_positions(static_cast<uint32_t>(position));
            }
            if (removal.positions_size() > 0) *entry.add_removals() = std::move(removal);
        } else {
            touched[step.section][step.record] = &step;
        }
    }
    // Records added or edited, where they stand now, found from the end of
    // their section (where new records are) until all are found; an edit
    // that changed nothing is left out.
    const auto* reflection = state_.GetReflection();
    for (const auto& [section, records] : touched) {
        const FieldDescriptor* field = sectionField(section);
        std::vector<std::pair<int, const Message*>> found;
        if (section == Section<ev1::ProjectRecord>::kNumber) found = projectPositions(records);
        // Runs only while records are still to be found, so it does nothing when the project
        // search found them all. The condition on `found` ends it early when the touched records
        // are near the end.
        for (int i = reflection->FieldSize(state_, field) - 1; i >= 0 && found.size() < records.size(); --i) {
            const Message& record = reflection->GetRepeatedMessage(state_, field, i);
            if (records.count(&record)) found.emplace_back(i, &record);
        }
        // `found` is in descending order, so reading it backwards writes ascending positions.
        // Applying depends on this: with three records in place, a put at 3 must append before a
        // put at 4 can.
        for (auto it = found.rbegin(); it != found.rend(); ++it) {
            std::string bytes = it->second->SerializeAsString();
            const Change::Step& step = *records.at(it->second);
            // The find functions note an edit for every record they return, even if the caller
            // only reads it, so many noted edits are no change at all.
            if (step.kind == Change::Step::kEdited && step.before->SerializeAsString() == bytes) continue;
            ev1::JournalPut* put = entry.add_puts();
            put->set_section(section);
            put->set_position(static_cast<uint32_t>(it->first));
            put->set_record(std::move(bytes));
        }
    }
    return entry;
}

// Steps are undone newest first, so each one meets the state just as it left it. Without a running
// change this does nothing. Taking change_ over at the start also ends the recording.
void Store::rollback() {
    std::unique_ptr<Change> change = std::move(change_);
    if (!change) return;
    const auto* reflection = state_.GetReflection();
    // The index of projects follows each undone step.
    for (auto step = change->steps_.rbegin(); step != change->steps_.rend(); ++step) {
        const FieldDescriptor* field = sectionField(step->section);
        const bool project = step->section == Section<ev1::ProjectRecord>::kNumber;
        switch (step->kind) {
            case Change::Step::kAdded:
                // Undone in reverse order, so the record is the last one again.
                if (project) forgetProject(static_cast<ev1::ProjectRecord*>(step->record));
                reflection->RemoveLast(&state_, field);
                break;
            case Change::Step::kEdited:
                // The index is keyed by id and the copy may bring back a different one, so the
                // record leaves under its present id and returns under the restored one.
                if (project) forgetProject(static_cast<ev1::ProjectRecord*>(step->record));
                step->record->CopyFrom(*step->before);
                if (project) rememberProject(static_cast<ev1::ProjectRecord*>(step->record));
                break;
            case Change::Step::kRemoved:
                // Positions ascend, and each record goes back with all earlier ones already in
                // place, so every position is right when used. Removing 1 and 3 from [a, b, c, d]
                // leaves [a, c]; b returns to 1, giving [a, b, c], then d to 3.
                for (auto& [position, record] : step->removed) {
                    // Ownership passes back to the state with the same object, so earlier steps
                    // that still point at this record can be undone next.
                    auto* message = record.release();
                    reflection->AddAllocatedMessage(&state_, field, message);
                    moveBack(&state_, field, reflection->FieldSize(state_, field) - 1, position);
                    if (project) rememberProject(static_cast<ev1::ProjectRecord*>(message));
                }
                break;
        }
    }
    state_.set_next_seq(change->nextSeqBefore_);
}

// Expects the state as it stood just before this entry, because records are named by position
// alone. An error can leave the state partly changed, so the caller must not go on with it.
Err applyJournalEntry(ev1::State* state, const ev1::JournalEntry& entry) {
    const auto* reflection = state->GetReflection();
    for (const auto& removal : entry.removals()) {
        const FieldDescriptor* field = sectionField(removal.section());
        if (!field) return Error("journal entry " + std::to_string(entry.seq()) + " names no section");
        int size = reflection->FieldSize(*state, field);
        // Keep the order of the rest: move the kept records forward, then drop the tail.
        int kept = 0;
        int next = 0;
        for (int i = 0; i < size; ++i) {
            // Relies on ascending positions. One that is repeated, out of order or past the end is
            // never matched, which holds `next` back and leads to the error after the loop.
            if (next < removal.positions_size() && removal.positions(next) == static_cast<uint32_t>(i)) {
                ++next;
                continue;
            }
            if (kept != i) reflection->SwapElements(state, field, kept, i);
            ++kept;
        }
        if (next != removal.positions_size()) {
            return Error("journal entry " + std::to_string(entry.seq()) + " removes a record that is not there");
        }
        for (int i = kept; i < size; ++i) reflection->RemoveLast(state, field);
    }
    for (const auto& put : entry.puts()) {
        const FieldDescriptor* field = sectionField(put.section());
        if (!field) return Error("journal entry " + std::to_string(entry.seq()) + " names no section");
        int size = reflection->FieldSize(*state, field);
        Message* record = nullptr;
        // A position inside the section replaces that record, one equal to its size appends, and
        // anything further would leave a gap and is refused.
        if (put.position() < static_cast<uint32_t>(size)) {
            record = reflection->MutableRepeatedMessage(state, field, static_cast<int>(put.position()));
        } else if (put.position() == static_cast<uint32_t>(size)) {
            record = reflection->AddMessage(state, field);
        } else {
            return Error("journal entry " + std::to_string(entry.seq()) + " puts a record out of place");
        }
        if (!record->ParseFromString(put.record())) {
            return Error("journal entry " + std::to_string(entry.seq()) + " holds a malformed record");
        }
    }
    // Set last, so journal_seq names this entry only once all of it has been applied.
    state->set_next_seq(entry.next_seq());
    state->set_journal_seq(entry.seq());
    return std::nullopt;
}

// The stored value is the last number handed out, not the next one: from 0, the first call returns
// 1 and stores 1.
uint64_t Store::nextSeq() {
    uint64_t seq = state_.next_seq() + 1;
    state_.set_next_seq(seq);
    return seq;
}

// After the state was replaced or opened for unrecorded changes, the old pointers may be dangling,
// so every project is queued anew; otherwise only the waiting ones are looked at.
void Store::indexProjects() {
    if (!projectIndexValid_) {
        projectIndex_.clear();
        unindexedProjects_.clear();
        for (auto& record : *state_.mutable_projects()) unindexedProjects_.push_back(&record);
        projectIndexValid_ = true;
    }
    // A record is indexed once it has its id (a new one gets it right after it is added).
    size_t waiting = 0;
    for (ev1::ProjectRecord* record : unindexedProjects_) {
        if (record->project().id().empty()) {
            // Compacts in place: records still without an id move to the front of the list, and
            // the resize drops the rest. `waiting` never passes the element being read.
            unindexedProjects_[waiting++] = record;
        } else {
            projectIndex_[record->project().id()] = record;
        }
    }
    unindexedProjects_.resize(waiting);
}

void Store::rememberProject(ev1::ProjectRecord* record) {
    if (!projectIndexValid_) return;
    if (record->project().id().empty()) {
        unindexedProjects_.push_back(record);
    } else {
        projectIndex_[record->project().id()] = record;
    }
}

void Store::forgetProject(ev1::ProjectRecord* record) {
    if (!projectIndexValid_) return;
    auto it = projectIndex_.find(record->project().id());
    // The entry is erased only if it points at this very record, so another project indexed under
    // the same id keeps its place.
    if (it != projectIndex_.end() && it->second == record) projectIndex_.erase(it);
    auto waiting = std::find(unindexedProjects_.begin(), unindexedProjects_.end(), record);
    if (waiting != unindexedProjects_.end()) unindexedProjects_.erase(waiting);
}

// By the index when it covers every project (kept up to date by changes, so
// that a write with many projects does not walk them all); else by a walk.
ev1::ProjectRecord* Store::findProject(const std::string& id) {
    // The index is changed only inside a write. Outside one, concurrent readers may be here, so an
    // index that is invalid or has records waiting is left alone and the walk answers.
    if (change_) indexProjects();
    if (projectIndexValid_ && unindexedProjects_.empty()) {
        auto it = projectIndex_.find(id);
        return edit(it == projectIndex_.end() ? nullptr : it->second);
    }
    return edit(findFirst(state_.mutable_projects(), [&](const auto& p) { return p.project().id() == id; }));
}

int Store::removeProject(const std::string& id) {
    ev1::ProjectRecord* record = findProject(id);
    if (!record) return 0;
    auto* projects = state_.mutable_projects();
    auto it = std::lower_bound(projects->begin(), projects->end(), record->seq(),
                               [](const ev1::ProjectRecord& p, uint64_t seq) { return p.seq() < seq; });
    // The search needs ascending seq; if the record is not where its seq puts it, its address
    // finds it.
    if (it == projects->end() || &*it != record) {
        it = std::find_if(projects->begin(), projects->end(), [&](const auto& p) { return &p == record; });
    }
    const int position = static_cast<int>(it - projects->begin());
    // Done while the record is still in the state, so the index never holds a project that has
    // left it.
    forgetProject(record);
    // Released, not deleted: an undo puts the same record back.
    ev1::ProjectRecord* released = nullptr;
    projects->ExtractSubrange(position, 1, &released);
    // Without a running change the step is not kept, and the released record is deleted with it
    // when this function returns.
    Change::Step step{Change::Step::kRemoved, Section<ev1::ProjectRecord>::kNumber, nullptr, nullptr, {}};
    step.removed.emplace_back(position, std::unique_ptr<google::protobuf::Message>(released));
    if (change_) change_->steps_.push_back(std::move(step));
    return 1;
}

ev1::DataCenterRecord* Store::findCreatedDataCenter(const std::string& id) {
    return edit(findFirst(state_.mutable_data_centers(), [&](const auto& d) { return d.data_center().id() == id; }));
}

// Ids are matched within a project, so the same id in another project is not found.
ev1::VmRecord* Store::findVm(const std::string& projectId, const std::string& id) {
    return edit(findFirst(state_.mutable_vms(),
                          [&](const auto& v) { return v.project_id() == projectId && v.vm().id() == id; }));
}

ev1::DiskRecord* Store::findDisk(const std::string& projectId, const std::string& id) {
    return edit(findFirst(state_.mutable_disks(), [&](const auto& d) {
        return d.disk().project_id() == projectId && d.disk().id() == id;
    }));
}

cv1::PrivateImage* Store::findPrivateImage(const std::string& projectId, const std::string& id) {
    return edit(findFirst(state_.mutable_private_images(),
                          [&](const auto& i) { return i.project_id() == projectId && i.id() == id; }));
}

ev1::NetworkRecord* Store::findNetwork(const std::string& projectId, const std::string& id) {
    return edit(findFirst(state_.mutable_networks(),
                          [&](const auto& n) { return n.project_id() == projectId && n.network().id() == id; }));
}

cv1::SecurityGroup* Store::findSecurityGroup(const std::string& projectId, const std::string& id) {
    return edit(findFirst(state_.mutable_security_groups(),
                          [&](const auto& g) { return g.project_id() == projectId && g.id() == id; }));
}

ev1::ObjectStorageUserRecord* Store::findObjectStorageUser(const std::string& projectId, const std::string& id) {
    return edit(findFirst(state_.mutable_object_storage_users(),
                          [&](const auto& u) { return u.project_id() == projectId && u.id() == id; }));
}

cv1::ObjectStorageBucket* Store::findBucket(const std::string& projectId, const std::string& id) {
    return edit(findFirst(state_.mutable_buckets(),
                          [&](const auto& b) { return b.project_id() == projectId && b.id() == id; }));
}

ev1::User* Store::findUserByEmail(const std::string& email) {
    return edit(findFirst(state_.mutable_users(), [&](const auto& u) { return u.email() == email; }));
}

ev1::User* Store::findUserById(const std::string& id) {
    return edit(findFirst(state_.mutable_users(), [&](const auto& u) { return u.id() == id; }));
}

// Stores a deadline and starts no timer; phaseNow() compares it with the clock. Entered at 1000
// with a delay of 500, the phase reads `current` up to 1499 and `target` from 1500. A delay of 0
// reads as `target` at once.
void enterPhase(ev1::Phase* phase, const std::string& current, const std::string& target, int64_t nowMs,
                int64_t delayMs) {
    phase->set_current(current);
    phase->set_target(target);
    phase->set_settle_at_ms(nowMs + delayMs);
}

namespace {

// The comparison is case-sensitive, so a name ending in ".JSON" is taken as binary. Loading and
// saving both ask here, which keeps the form of a path the same in both directions.
bool isJsonPath(const std::string& path) {
    return path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0;
}

std::string systemError(int err) { return std::strerror(err); }

// A delay point for tests that kill a save between writing and renaming:
// ZARN_EMULATOR_PAUSE_BEFORE_RENAME_MS milliseconds.
void pauseBeforeRename() {
    const char* text = std::getenv("ZARN_EMULATOR_PAUSE_BEFORE_RENAME_MS");
    if (!text) return;
    int ms = std::atoi(text);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The platform's atomic writer: a temporary file beside the target (mode
// 0600, removed on failure), flushed to disk, renamed over it, the directory
// flushed. A crash leaves the old file or the new one, never a mix.
Err writeWholeFile(const std::string& path, const std::string& bytes) {
    auto file = AtomicFile::open(path, 0600);
    if (!file) return file.error();
    if (Err err = (*file)->write(bytes)) return err;
    pauseBeforeRename();
    return (*file)->commit();
}

}  // namespace

// Only a file that does not exist counts as a fresh start. Any other failure is an error, so that
// a later save does not replace existing data with an empty state.
Result<ev1::State> loadStateFile(const std::string& path, bool* existed, uint64_t* size) {
    *existed = false;
    if (size) *size = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            ev1::State empty;
            empty.set_format_version(kStateFormatVersion);
            return empty;
        }
        return Error("could not open state file " + path + ": " + systemError(errno));
    }
    *existed = true;
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Kept before close(), which may overwrite errno.
            int err = errno;
            ::close(fd);
            return Error("could not read state file " + path + ": " + systemError(err));
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    if (size) *size = bytes.size();
    auto state = decodeStateFile(bytes, isJsonPath(path), path);
    if (!state) return state.error();
    // A newer format is refused, since saving it from here could lose what this code does not
    // know. An older one is accepted and marked with the current version, which the next save
    // writes.
    if (state->format_version() > kStateFormatVersion) {
        return Error("state file " + path + " was written by a newer emulator (format " +
                     std::to_string(state->format_version()) + ")");
    }
    state->set_format_version(kStateFormatVersion);
    return state;
}

// Best effort: an unreadable directory or a failed unlink is passed over. For "dir/state.bin" the
// prefix is "state.bin.tmp.", so "state.bin.tmp.4711" is tied to process 4711.
void removeStaleTempFiles(const std::string& path) {
    const std::string dir = zarn::fileDirectory(path);
    const std::string prefix = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1) + ".tmp.";
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return;
    while (const dirent* item = ::readdir(listing)) {
        std::string_view name(item->d_name);
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string_view digits = name.substr(prefix.size());
        pid_t pid = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        // The rest of the name must be a positive number and nothing else, which spares files with
        // other suffixes. It also matters for kill(), where 0 and negative values address process
        // groups.
        if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) continue;
        // Signal 0 only tests for existence. Only ESRCH proves the process gone; EPERM means that
        // it runs under another user, so its file stays.
        bool gone = pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
        if (gone) ::unlinkat(::dirfd(listing), std::string(name).c_str(), 0);
    }
    ::closedir(listing);
}

Err saveStateFile(const std::string& path, const ev1::State& state, uint64_t* written) {
    // Encoding comes before anything on disk is touched, so a state that cannot be encoded leaves
    // the old file as it was.
    auto bytes = encodeStateFile(state, isJsonPath(path));
    if (!bytes) return bytes.error();
    removeStaleTempFiles(path);
    if (Err err = writeWholeFile(path, *bytes)) return err->wrap("could not write state file " + path);
    if (written) *written = bytes->size();
    return std::nullopt;
}

}  // namespace zarn::emu
