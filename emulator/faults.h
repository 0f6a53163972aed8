// Injected faults, so that error paths can be exercised end to end: a named
// method answers with a chosen status code, or only after a delay, or both.
//
// A fault is written METHOD=[CODE][@DELAY]:
//   METHOD  "Service/Method" (e.g. VMService/ListVMs), a bare method name
//           (every service's method of that name), or "*" for every method;
//   CODE    a status code by name (UNAVAILABLE, not_found, NotFound) or number;
//   DELAY   a whole number of milliseconds, with an optional unit ms or s.
// Examples: "ListVMs=UNAVAILABLE", "CreateVM=@2s", "*=INTERNAL@150ms".
// Several faults are separated by ";", "," or blanks; the first that matches wins.
#pragma once

#include <grpcpp/support/status.h>

#include <chrono>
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
};

class FaultPlan {
public:
    // Adds the faults of one text (one or more entries). The error names the bad text.
    Err add(std::string_view text);
    // The first fault for the method, or none.
    const Fault* find(std::string_view service, std::string_view method) const;
    bool empty() const { return faults_.empty(); }

private:
    std::vector<Fault> faults_;
};

Result<Fault> parseFault(std::string_view text);
std::optional<grpc::StatusCode> parseStatusCode(std::string_view text);

}  // namespace zarn::emu
