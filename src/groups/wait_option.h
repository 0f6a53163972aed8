// The -wait and -timeout options of the commands that change a machine's or a
// network's state, and the probes that read that state back.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"
#include "service/wait.h"
#include "shell/flags.h"
#include "shell/flags_duration.h"

namespace zarn {

struct WaitOptions {
    bool wait = false;
    DurationValue timeout{std::chrono::minutes(5)};

    // Registers -wait ("wait until <resource> is <state>") and -timeout.
    void registerOn(FlagSet& flags, std::string_view untilText);
    // A time limit that is not positive is refused when -wait is given.
    Err check() const;
};

// Waits, when asked, for the goal with the probe; no error when not asked.
Err waitIfAsked(ZarnCtl& app, const WaitOptions& options, const WaitGoal& goal, const StateProbe& probe);

// The active state of a machine or a network of a project, asked with one call.
StateProbe vmStateProbe(ZarnCtl& app, const std::string& project, const std::string& id);
StateProbe networkStateProbe(ZarnCtl& app, const std::string& project, const std::string& id);

}  // namespace zarn
