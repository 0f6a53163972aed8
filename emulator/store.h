// The emulator's mutable world: what users created, held as protocol messages
// (see emulator_state.proto), with lookups, and its file form.
#pragma once

#include <google/protobuf/repeated_field.h>

#include <string>

#include "core/error.h"
#include "emulator_state.pb.h"

namespace zarn::emu {

namespace ev1 = zarn::emulator::v1;
namespace cv1 = org::zarn::compute::v1;

inline constexpr int kStateFormatVersion = 1;

class Store {
public:
    Store();

    ev1::State& data() { return state_; }
    const ev1::State& data() const { return state_; }
    void replace(ev1::State state) { state_ = std::move(state); }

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
    ev1::State state_;
};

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

// The state file. A name ending in ".json" holds the canonical JSON form,
// any other the binary form. A missing file reads as an empty state
// (*existed is false); an unreadable or malformed one is an error.
Result<ev1::State> loadStateFile(const std::string& path, bool* existed);
// Written beside the target as a temporary file, flushed to disk and renamed
// over it, so a crash leaves either the old or the new state. Mode 0600.
// `binary`, when given, receives the state's binary form.
Err saveStateFile(const std::string& path, const ev1::State& state, std::string* binary = nullptr);

// The effective state of a phase at a time.
inline const std::string& phaseNow(const ev1::Phase& phase, int64_t nowMs) {
    return nowMs >= phase.settle_at_ms() ? phase.target() : phase.current();
}
// Enters `current` now and settles on `target` after delayMs.
void enterPhase(ev1::Phase* phase, const std::string& current, const std::string& target, int64_t nowMs,
                int64_t delayMs);

}  // namespace zarn::emu
