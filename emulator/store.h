// The emulator's mutable world: what users created, held as protocol messages
// (see emulator_state.proto), with lookups, and its file form.
#pragma once

#include <google/protobuf/repeated_field.h>

#include <memory>
#include <type_traits>
#include <unordered_map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.h"
#include "emulator_state.pb.h"

namespace zarn::emu {

namespace ev1 = zarn::emulator::v1;
namespace cv1 = org::zarn::compute::v1;

inline constexpr int kStateFormatVersion = 1;

// Removes every element for which pred holds, keeping the order of the rest.
template <class T, class Pred>
int removeIf(google::protobuf::RepeatedPtrField<T>* items, Pred pred) {
    int kept = 0;
    for (int i = 0; i < items->size(); ++i) {
        if (!pred(items->Get(i))) {
            if (kept != i) items->SwapElements(kept, i);
            ++kept;
        }
    }
    int removed = items->size() - kept;
    if (removed > 0) items->DeleteSubrange(kept, removed);
    return removed;
}

template <class T, class Pred>
T* findFirst(google::protobuf::RepeatedPtrField<T>* items, Pred pred) {
    for (auto& item : *items) {
        if (pred(item)) return &item;
    }
    return nullptr;
}

// Each record type of State lives in exactly one repeated field of it, its
// section; Section<T> names that field.
template <class T>
struct Section;
#define EMU_SECTION(Type, field, Field)                                                          \
    template <>                                                                                  \
    struct Section<Type> {                                                                       \
        static constexpr int kNumber = ev1::State::k##Field##FieldNumber;                        \
        static google::protobuf::RepeatedPtrField<Type>* of(ev1::State& s) { return s.mutable_##field(); } \
    };
EMU_SECTION(ev1::User, users, Users)
EMU_SECTION(ev1::ApiKeyRecord, api_keys, ApiKeys)
EMU_SECTION(ev1::ProjectRecord, projects, Projects)
EMU_SECTION(ev1::DataCenterRecord, data_centers, DataCenters)
EMU_SECTION(ev1::VmRecord, vms, Vms)
EMU_SECTION(ev1::DiskRecord, disks, Disks)
EMU_SECTION(cv1::PrivateImage, private_images, PrivateImages)
EMU_SECTION(ev1::NetworkRecord, networks, Networks)
EMU_SECTION(cv1::SecurityGroup, security_groups, SecurityGroups)
EMU_SECTION(ev1::SshKeyRecord, ssh_keys, SshKeys)
EMU_SECTION(ev1::Permission, permissions, Permissions)
EMU_SECTION(ev1::Activation, activations, Activations)
EMU_SECTION(ev1::ObjectStorageUserRecord, object_storage_users, ObjectStorageUsers)
EMU_SECTION(cv1::ObjectStorageBucket, buckets, Buckets)
#undef EMU_SECTION

// What a write did, step by step: enough to undo it, or to write it to the
// journal as the records it touched, at a cost that follows the change and
// not the size of the state.
class Change {
public:
    Change() = default;
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

private:
    friend class Store;
    struct Step {
        enum Kind { kAdded, kEdited, kRemoved } kind;
        int section = 0;
        google::protobuf::Message* record = nullptr;         // kAdded, kEdited
        std::unique_ptr<google::protobuf::Message> before;  // kEdited
        // kRemoved: each record with its position at that moment, ascending.
        std::vector<std::pair<int, std::unique_ptr<google::protobuf::Message>>> removed;
    };
    std::vector<Step> steps_;
    std::unordered_set<const google::protobuf::Message*> added_;
    std::unordered_set<const google::protobuf::Message*> edited_;
    uint64_t nextSeqBefore_ = 0;
};

class Store {
public:
    Store();

    const ev1::State& data() const { return state_; }
    // The state without recording: for loading and start-up, never in a call.
    ev1::State& unrecorded() {
        projectIndexValid_ = false;
        return state_;
    }
    void replace(ev1::State state) {
        state_ = std::move(state);
        projectIndexValid_ = false;
    }
    void setJournalSeq(uint64_t seq) { state_.set_journal_seq(seq); }

    // Between begin() and commit() or rollback(), every change made through
    // add, edit, removeWhere, nextSeq and the find functions is recorded.
    void begin();
    // The changes so far as a journal entry (without its seq): the records
    // added or changed, where they stand now, and the removals.
    ev1::JournalEntry recorded() const;
    // Whether the entry from recorded() holds no change at all.
    bool isEmpty(const ev1::JournalEntry& entry) const;
    // Keeps the changes and stops recording.
    void commit();
    // Undoes every change since begin().
    void rollback();

    // A new record at the end of its section.
    template <class T>
    T* add() {
        T* record = Section<T>::of(state_)->Add();
        // A new project gets its id after it is added: indexed when next needed.
        if constexpr (std::is_same_v<T, ev1::ProjectRecord>) unindexedProjects_.push_back(record);
        if (change_) {
            change_->steps_.push_back({Change::Step::kAdded, Section<T>::kNumber, record, nullptr, {}});
            change_->added_.insert(record);
        }
        return record;
    }
    // To be called before a record of the state is changed (the find
    // functions call it); returns the record.
    template <class T>
    T* edit(T* record) {
        if (change_ && record) noteEdit(Section<T>::kNumber, record);
        return record;
    }
    // The first record of T's section for which pred holds, ready to be
    // changed; or null.
    template <class T, class Pred>
    T* findWhere(Pred pred) {
        return edit(findFirst(Section<T>::of(state_), pred));
    }
    // Calls fn on each record of T's section for which pred holds, to change it.
    template <class T, class Pred, class Fn>
    void editWhere(Pred pred, Fn fn) {
        for (T& record : *Section<T>::of(state_)) {
            if (pred(static_cast<const T&>(record))) fn(*edit(&record));
        }
    }
    // Removes the records of T's section for which pred holds, keeping the
    // order of the rest; returns how many.
    template <class T, class Pred>
    int removeWhere(Pred pred) {
        auto* items = Section<T>::of(state_);
        std::vector<int> positions;
        for (int i = 0; i < items->size(); ++i) {
            if (pred(items->Get(i))) positions.push_back(i);
        }
        if (positions.empty()) return 0;
        std::vector<T*> taken;
        for (int i : positions) taken.push_back(items->Mutable(i));
        if constexpr (std::is_same_v<T, ev1::ProjectRecord>) {
            for (T* record : taken) forgetProject(record);
        }
        int kept = 0;
        for (int i = 0, next = 0; i < items->size(); ++i) {
            if (next < static_cast<int>(positions.size()) && positions[next] == i) {
                ++next;
                continue;
            }
            if (kept != i) items->SwapElements(kept, i);
            ++kept;
        }
        // Released, not deleted: an undo puts the same records back.
        std::vector<T*> released(positions.size());
        items->ExtractSubrange(kept, static_cast<int>(positions.size()), released.data());
        Change::Step step{Change::Step::kRemoved, Section<T>::kNumber, nullptr, nullptr, {}};
        for (size_t n = 0; n < positions.size(); ++n) {
            step.removed.emplace_back(positions[n], std::unique_ptr<google::protobuf::Message>(taken[n]));
        }
        if (change_) {
            change_->steps_.push_back(std::move(step));
        }
        return static_cast<int>(positions.size());
    }

    // Removes the project with this id, as removeWhere would, but found
    // through the index and its place by its seq: no walk of every project.
    // Returns how many (0 or 1).
    int removeProject(const std::string& id);

    // The next creation sequence number (orders token-paged lists).
    uint64_t nextSeq();

    ev1::ProjectRecord* findProject(const std::string& id);
    ev1::DataCenterRecord* findCreatedDataCenter(const std::string& id);
    ev1::VmRecord* findVm(const std::string& projectId, const std::string& id);
    ev1::DiskRecord* findDisk(const std::string& projectId, const std::string& id);
    cv1::PrivateImage* findPrivateImage(const std::string& projectId, const std::string& id);
    ev1::NetworkRecord* findNetwork(const std::string& projectId, const std::string& id);
    cv1::SecurityGroup* findSecurityGroup(const std::string& projectId, const std::string& id);
    ev1::ObjectStorageUserRecord* findObjectStorageUser(const std::string& projectId, const std::string& id);
    cv1::ObjectStorageBucket* findBucket(const std::string& projectId, const std::string& id);
    ev1::User* findUserByEmail(const std::string& email);
    ev1::User* findUserById(const std::string& id);

private:
    void noteEdit(int section, google::protobuf::Message* record);
    template <class Records>
    std::vector<std::pair<int, const google::protobuf::Message*>> projectPositions(const Records& records) const;
    // Brings the index of projects up to date; only while a change is made
    // (under the exclusive lock), never beside other readers.
    void indexProjects();
    // Keep the index in step with single records, so that adding or removing
    // a project costs the same with ten projects or ten thousand.
    void rememberProject(ev1::ProjectRecord* record);
    void forgetProject(ev1::ProjectRecord* record);

    ev1::State state_;
    // Projects by id. Valid once built (a replaced or loaded state is
    // indexed anew); records added since the last catch-up wait in
    // unindexedProjects_, for they get their id after they are added.
    std::unordered_map<std::string, ev1::ProjectRecord*> projectIndex_;
    std::vector<ev1::ProjectRecord*> unindexedProjects_;
    bool projectIndexValid_ = false;
    std::unique_ptr<Change> change_;  // set between begin() and commit()/rollback()
};

// Applies a journal entry to a state as it was when the entry was made.
Err applyJournalEntry(ev1::State* state, const ev1::JournalEntry& entry);

// The state file (its layout: file_format.h). A name ending in ".json" holds
// the canonical JSON form, any other the binary form. A missing file reads as
// an empty state (*existed is false); an unreadable, damaged or malformed one
// is an error. *size, when given, receives the file's size.
Result<ev1::State> loadStateFile(const std::string& path, bool* existed, uint64_t* size = nullptr);
// Written with the platform's AtomicFile: a temporary file beside the target,
// flushed to disk and renamed over it, so a crash leaves either the old or the
// new state. Mode 0600. The temporary file is removed on every failure, and
// those that killed emulators left behind are removed first. `bytes`, when
// given, receives the size written.
Err saveStateFile(const std::string& path, const ev1::State& state, uint64_t* bytes = nullptr);
// Removes the temporary files that earlier versions of the emulator named
// <path>.tmp.<pid> beside the state file, when their process is gone (or is
// this one: its own saves do not overlap). Those of the current writer are
// removed by the writer itself.
void removeStaleTempFiles(const std::string& path);

// The effective state of a phase at a time.
inline const std::string& phaseNow(const ev1::Phase& phase, int64_t nowMs) {
    return nowMs >= phase.settle_at_ms() ? phase.target() : phase.current();
}
// Enters `current` now and settles on `target` after delayMs.
void enterPhase(ev1::Phase* phase, const std::string& current, const std::string& target, int64_t nowMs,
                int64_t delayMs);

}  // namespace zarn::emu
