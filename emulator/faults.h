// Injected faults, so that error paths — and scripts run against a busy
// service — can be exercised end to end: a named method answers with a chosen
// status code, or only after a delay, or both; for its first N calls only, or
// for every call; with the service's retry pushback on the failure, or without.
//
// A fault is written METHOD=[Nx][CODE][@DELAY][~PUSHBACK]:
//   METHOD    "Service/Method" (e.g. VMService/ListVMs), a bare method name
//             (every service's method of that name), or "*" for every method;
//   Nx        only the first N calls that the fault matches (N from 1): after
//             them it matches no more, and later faults may match;
//   CODE      a status code by name (UNAVAILABLE, not_found, NotFound) or number;
//   DELAY     a whole number of milliseconds, with an optional unit ms or s;
//   PUSHBACK  the trailer grpc-retry-pushback-ms sent with the failure, in
//             milliseconds (a unit ms or s allowed); 0 or less asks the client
//             not to try again.
// Examples: "ListVMs=UNAVAILABLE", "CreateVM=@2s", "*=INTERNAL@150ms",
// "GetVM=2xUNAVAILABLE", "ListProjects=1xRESOURCE_EXHAUSTED~300ms".
// Several faults are separated by ";", "," or blanks; the first that matches wins.
#pragma once

#include <grpcpp/support/status.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zarn::emu {

struct Fault {
    std::string service;  // empty: any service
    std::string method;   // empty: any method
    std::optional<grpc::StatusCode> code;
    std::chrono::milliseconds delay{0};
    std::optional<int> times;                         // none: every call
    std::optional<std::chrono::milliseconds> pushback;  // with a failure code only
};

class FaultPlan {
public:
    // Adds the faults of one text (one or more entries). The error names the bad text.
    Err add(std::string_view text);
    // The first fault for the method that has calls left, which this call
    // uses up one of; none when no fault applies. Safe from several threads;
    // copies of a plan share its counts.
    std::optional<Fault> take(std::string_view service, std::string_view method);
    bool empty() const { return faults_.empty(); }

private:
    struct Entry {
        Fault fault;
        std::shared_ptr<std::atomic<int>> left;  // null: no limit
    };
    std::vector<Entry> faults_;
};

Result<Fault> parseFault(std::string_view text);
std::optional<grpc::StatusCode> parseStatusCode(std::string_view text);

}  // namespace zarn::emu
