// Waiting for a resource to settle after the one call that changed it: its
// state is polled until it reaches the wanted word, reaches a failed one, the
// time limit passes or an interrupt arrives. Each new state is reported on
// standard error as "<what> is <state>".
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/error.h"
#include "service/session.h"

namespace zarn {

struct WaitGoal {
    std::string what;   // the resource as the lines name it: "vm web-1", "network net-1"
    std::string state;  // the settled state wanted: "running", "stopped"
};

// The resource's state word now, from one call that ends by the deadline.
using StateProbe = std::function<Result<std::string>(std::chrono::system_clock::time_point deadline)>;

// Time between polls: the first gap, growing by half each time up to the last.
struct WaitPacing {
    std::chrono::milliseconds first{250};
    std::chrono::milliseconds last{2000};
};

// Polls until the goal's state: no error; a failed state: "<what> failed: its
// state is <state>"; the time limit: "timed out waiting for <what> to be
// <state>"; an interrupt: the cancellation error ("context canceled"). A
// failed poll ends the wait with "waiting for <what> to be <state>: <cause>",
// except a dropped connection: it is dialled again once per poll, and when it
// is still down at the time limit the timeout names why ("timed out waiting
// for ...: could not connect to ..."). Each poll may take the time that is
// left; the state lines go to the session's log.
Err waitFor(Session& session, const WaitGoal& goal, std::chrono::nanoseconds timeout, const StateProbe& probe,
            WaitPacing pacing = {});

// Whether a state word says the resource will not settle by itself.
bool isFailedState(std::string_view state);

}  // namespace zarn
