#include "store.h"

#include <fcntl.h>
#include <google/protobuf/util/json_util.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarn::emu {

Store::Store() { state_.set_format_version(kStateFormatVersion); }

uint64_t Store::nextSeq() {
    uint64_t seq = state_.next_seq() + 1;
    state_.set_next_seq(seq);
    return seq;
}

ev1::ProjectRecord* Store::findProject(const std::string& id) {
    return findFirst(state_.mutable_projects(), [&](const auto& p) { return p.project().id() == id; });
}

ev1::DataCenterRecord* Store::findCreatedDataCenter(const std::string& id) {
    return findFirst(state_.mutable_data_centers(), [&](const auto& d) { return d.data_center().id() == id; });
}

ev1::VmRecord* Store::findVm(const std::string& projectId, const std::string& id) {
    return findFirst(state_.mutable_vms(),
                     [&](const auto& v) { return v.project_id() == projectId && v.vm().id() == id; });
}

ev1::DiskRecord* Store::findDisk(const std::string& projectId, const std::string& id) {
    return findFirst(state_.mutable_disks(), [&](const auto& d) {
        return d.disk().project_id() == projectId && d.disk().id() == id;
    });
}

cv1::PrivateImage* Store::findPrivateImage(const std::string& projectId, const std::string& id) {
    return findFirst(state_.mutable_private_images(),
                     [&](const auto& i) { return i.project_id() == projectId && i.id() == id; });
}

ev1::NetworkRecord* Store::findNetwork(const std::string& projectId, const std::string& id) {
    return findFirst(state_.mutable_networks(),
                     [&](const auto& n) { return n.project_id() == projectId && n.network().id() == id; });
}

cv1::SecurityGroup* Store::findSecurityGroup(const std::string& projectId, const std::string& id) {
    return findFirst(state_.mutable_security_groups(),
                     [&](const auto& g) { return g.project_id() == projectId && g.id() == id; });
}

ev1::ObjectStorageUserRecord* Store::findObjectStorageUser(const std::string& projectId, const std::string& id) {
    return findFirst(state_.mutable_object_storage_users(),
                     [&](const auto& u) { return u.project_id() == projectId && u.id() == id; });
}

cv1::ObjectStorageBucket* Store::findBucket(const std::string& projectId, const std::string& id) {
    return findFirst(state_.mutable_buckets(),
                     [&](const auto& b) { return b.project_id() == projectId && b.id() == id; });
}

ev1::User* Store::findUserByEmail(const std::string& email) {
    return findFirst(state_.mutable_users(), [&](const auto& u) { return u.email() == email; });
}

ev1::User* Store::findUserById(const std::string& id) {
    return findFirst(state_.mutable_users(), [&](const auto& u) { return u.id() == id; });
}

void enterPhase(ev1::Phase* phase, const std::string& current, const std::string& target, int64_t nowMs,
                int64_t delayMs) {
    phase->set_current(current);
    phase->set_target(target);
    phase->set_settle_at_ms(nowMs + delayMs);
}

namespace {

bool isJsonPath(const std::string& path) {
    return path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0;
}

std::string systemError(int err) { return std::strerror(err); }

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Writes all bytes, retrying short writes.
bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

Result<ev1::State> loadStateFile(const std::string& path, bool* existed) {
    *existed = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return ev1::State();
        return Error("could not open state file " + path + ": " + systemError(errno));
    }
    *existed = true;
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return Error("could not read state file " + path + ": " + systemError(err));
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    ev1::State state;
    if (isJsonPath(path)) {
        google::protobuf::util::JsonParseOptions options;
        auto status = google::protobuf::util::JsonStringToMessage(bytes, &state, options);
        if (!status.ok()) {
            return Error("state file " + path + " is not a valid state: " + std::string(status.message()));
        }
    } else if (!state.ParseFromString(bytes)) {
        return Error("state file " + path + " is not a valid state");
    }
    if (state.format_version() > kStateFormatVersion) {
        return Error("state file " + path + " was written by a newer emulator (format " +
                     std::to_string(state.format_version()) + ")");
    }
    state.set_format_version(kStateFormatVersion);
    return state;
}

Err saveStateFile(const std::string& path, const ev1::State& state, std::string* binary) {
    std::string bytes;
    std::string binaryForm;
    if (isJsonPath(path)) {
        if (binary && !state.SerializeToString(&binaryForm)) return Error("could not encode state");
        google::protobuf::util::JsonPrintOptions options;
        options.add_whitespace = true;
        options.preserve_proto_field_names = true;
        auto status = google::protobuf::util::MessageToJsonString(state, &bytes, options);
        if (!status.ok()) return Error("could not encode state: " + std::string(status.message()));
    } else if (!state.SerializeToString(&bytes)) {
        return Error("could not encode state");
    } else if (binary) {
        binaryForm = bytes;
    }
    std::string temp = path + ".tmp." + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Error("could not write state file " + temp + ": " + systemError(errno));
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        if (ok) err = errno;
        ::unlink(temp.c_str());
        return Error("could not write state file " + path + ": " + systemError(err));
    }
    // The rename itself must reach the disk too.
    int dir = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    // Only a state that reached the file counts as saved.
    if (binary) *binary = std::move(binaryForm);
    return std::nullopt;
}

}  // namespace zarn::emu
