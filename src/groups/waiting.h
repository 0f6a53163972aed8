// The -wait and -timeout options of the commands that change a machine's or a
// network's state, and the probes that read that state back.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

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

// Waits, when asked, for the goal with the probe; no error when not asked.
Err waitIfAsked(ZarnCtl& app, const WaitOptions& options, const WaitGoal& goal, const StateProbe& probe);

// The active state of a machine or a network of a project, asked with one call.
StateProbe vmStateProbe(ZarnCtl& app, const std::string& project, const std::string& id);
StateProbe networkStateProbe(ZarnCtl& app, const std::string& project, const std::string& id);

}  // namespace zarn
