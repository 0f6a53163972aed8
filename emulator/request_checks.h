// Checks that every request passes before its handler runs, whatever the
// method: enumeration numbers that the tables know, and metadata within the
// limits that the client enforces. Pure functions of the message, so that a
// fuzz target can call them on any decoded bytes.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/support/status.h>

#include <cstddef>
#include <vector>

namespace zarn::emu {

inline constexpr std::size_t kMetadataMaxKeyBytes = 128;
inline constexpr std::size_t kMetadataMaxValueBytes = 256000;

// OK, or INVALID_ARGUMENT naming the first offending field by its path in the
// request (for example "disks[1].storage_class" or "metadata").
grpc::Status checkRequest(const google::protobuf::Message& request);

// The request type of every method the emulator serves, service by service in
// a fixed order (for a fuzz target to pick from).
const std::vector<const google::protobuf::Descriptor*>& requestTypes();

}  // namespace zarn::emu
