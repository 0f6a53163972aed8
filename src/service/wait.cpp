/*
 * Polls a resource's state until it settles and turns each way the wait can end into success or an
 * error. waitFor runs the loop: it checks for an interrupt and the time limit, redials if the
 * connection was lost, probes, judges the state and sleeps. The lost connection's error is carried
 * from round to round, so that a later timeout can name it. Redialling replaces the channel in the
 * caller's session, so a probe that reads it from there gets the new one.
 */
#include "service/wait.h"

#include <grpcpp/support/status.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "service/cancel.h"

namespace zarn {
namespace {

using Clock = std::chrono::steady_clock;

Error timedOut(const WaitGoal& goal) {
    return Error("timed out waiting for " + goal.what + " to be " + goal.state);
}

Error cancelled() {
    return Error::rpc(grpc::StatusCode::CANCELLED, "context canceled", ErrorKind::Interrupted);
}

// A poll that failed, said as what happened to the wait rather than as the
// transport's words.
Error pollFailed(const WaitGoal& goal, const Error& error) {
    // An error that carries no RPC status keeps its own text as the cause.
    std::string cause = error.text();
    if (const auto& status = error.status()) {
        switch (static_cast<grpc::StatusCode>(status->code)) {
            case grpc::StatusCode::UNAVAILABLE: cause = "connection lost"; break;
            case grpc::StatusCode::CANCELLED: cause = "service stopped"; break;
            case grpc::StatusCode::DEADLINE_EXCEEDED: cause = "no answer"; break;
            default: cause = status->message; break;
        }
    }
    return Error("waiting for " + goal.what + " to be " + goal.state + ": " + cause);
}

// Integer milliseconds, capped at pacing.last: the default pacing gives 250, 375, 562, 843, 1264,
// 1896, then 2000 from there on.
std::chrono::milliseconds grow(std::chrono::milliseconds gap, const WaitPacing& pacing) {
    return std::min(gap + gap / 2, pacing.last);
}

// Opens the session's connection again after it dropped.
Err redial(Session& session) {
    session.channel.reset();
    return connect(session);
}

}  // namespace

bool isFailedState(std::string_view state) {
    // The whole word must match with case ignored: "FAILED" counts, "failing" does not. The
    // unsigned char parameter matters because tolower is undefined for negative values.
    std::string lower(state);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "failed" || lower == "failure" || lower == "error";
}

Err waitFor(Session& session, const WaitGoal& goal, std::chrono::nanoseconds timeout, const StateProbe& probe,
            WaitPacing pacing) {
    auto& process = ProcessContext::get();
    // The steady clock keeps the limit fixed when the system time is changed; the probe wants a
    // system_clock time, so the remainder is converted for each call.
    const auto deadline = Clock::now() + timeout;
    std::string shown;
    auto gap = pacing.first;
    std::optional<Error> down;  // why the connection is down, while it is
    for (;;) {
        if (process.cancelled()) return cancelled();
        auto remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero()) return down ? down->wrap(timedOut(goal).text()) : timedOut(goal);
        if (down) {
            // A dropped connection is dialled again once per poll while the time lasts.
            if (Err failed = redial(session)) {
                if (process.cancelled()) return cancelled();
                down = *failed;
            } else {
                down.reset();
            }
        }
        if (!down) {
            // Every call of the wait may take what is left of its time.
            auto state = probe(std::chrono::system_clock::now() +
                               std::chrono::duration_cast<std::chrono::system_clock::duration>(remaining));
            if (!state) {
                const auto& status = state.error().status();
                if (process.cancelled()) return cancelled();
                // A deadline status that arrives before the wait's own limit is reported as a
                // failed poll, not as the timeout.
                if (status && status->code == grpc::StatusCode::DEADLINE_EXCEEDED && Clock::now() >= deadline)
                    return timedOut(goal);
                if (!status || status->code != grpc::StatusCode::UNAVAILABLE) return pollFailed(goal, state.error());
                down = state.error();
            } else {
                if (!state->empty() && *state != shown) {
                    shown = *state;
                    session.note(0, goal.what + " is " + shown);
                }
                // The goal is tested first, so waiting for a state such as "error" succeeds on
                // reaching it.
                if (*state == goal.state) return {};
                if (isFailedState(*state)) return Error(goal.what + " failed: its state is " + *state);
            }
        }

        remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero()) return down ? down->wrap(timedOut(goal).text()) : timedOut(goal);
        // The cast below drops fractions of a millisecond; the added one keeps a remainder of 0.4
        // ms from becoming a sleep of zero.
        auto pause = std::min<Clock::duration>(gap, remaining);
        if (process.sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(pause) +
                             std::chrono::milliseconds(1)))
            return cancelled();
        gap = grow(gap, pacing);
    }
}

}  // namespace zarn
