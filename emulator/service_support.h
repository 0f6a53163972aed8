// Checks and helpers that several services share: required fields, resource
// ids, projects and data centers that must exist, address pools, timestamps.
#pragma once

#include <grpcpp/support/status.h>

#include <string>

#include "catalog.h"
#include "runtime.h"
#include "store.h"

namespace zarn::emu {

// INVALID_ARGUMENT unless the value is a resource id; names the field.
grpc::Status checkResourceId(const std::string& value, const std::string& field);

// The project, which must be named and exist.
grpc::Status needProject(Call& call, const std::string& projectId, ev1::ProjectRecord** out);

// A data center of the market (one that hosts machines, disks and networks).
grpc::Status needMarketDataCenter(Call& call, const std::string& dataCenterId, const std::string& field,
                                  const MarketDataCenter** out);

// Whether the data center exists at all: the market's or one created by a user.
bool dataCenterExists(Call& call, const std::string& id);

// The lowest public address that no machine or network holds: from the
// call's range of external addresses when one is set, else from the ranges
// reserved for documentation.
grpc::Status allocatePublicAddress(const Call& call, std::string* out);

}  // namespace zarn::emu
