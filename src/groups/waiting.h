// The -wait and -timeout options of the commands that change a machine's or a
// network's state, and the probes that read that state back.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "org/zarn/compute/v1/vm.pb.h"
#include "core/error.h"
#include "service/wait.h"
#include "cli/command.h"
#include "cli/options.h"

namespace zarn {

// -wait with the state it waits for in its help ("wait until the network is running").
constexpr OptionDecl waitOption(std::string_view help) { return switchOption("wait", help); }
inline constexpr OptionDecl kTimeoutOption{"timeout", OptionType::Duration, "how long -wait waits", "5m"};

struct WaitOptions {
    bool wait = false;
    std::chrono::nanoseconds timeout{};

    // A time limit that is not positive is refused when -wait is given.
    Err check() const;
};

// The values of a command's declared -wait and -timeout.
WaitOptions waitOptions(const CommandCall& call);

// What a wait reads: the resource's state, one call per poll, and the printer
// of the resource as the last poll found it.
struct ResourceWatch {
    StateProbe probe;
    std::function<Err()> printSettled;
};

// Waits, when asked, for the goal; once the state settles, prints the resource
// as `get` does (a failed wait prints nothing). No error when not asked.
Err waitIfAsked(ZarnCtl& app, const WaitOptions& options, const WaitGoal& goal, const ResourceWatch& watch);

// A machine or a network of a project; the machine is printed by `printVm`,
// as `vm get` prints it.
using VmPrinter = std::function<Err(const org::zarn::compute::v1::GetVMResponse&)>;
ResourceWatch vmWatch(ZarnCtl& app, const std::string& project, const std::string& id, VmPrinter printVm);
ResourceWatch networkWatch(ZarnCtl& app, const std::string& project, const std::string& id);

}  // namespace zarn
