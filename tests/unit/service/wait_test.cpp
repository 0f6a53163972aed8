// The polling engine against a scripted state sequence: the lines it writes,
// when it stops, and what it reports.
#include "service/wait.h"

#include <gtest/gtest.h>
#include <grpcpp/support/status.h>

#include <deque>
#include <sstream>
#include <thread>

namespace zarn {
namespace {

using namespace std::chrono_literals;

// The tests run waitFor against scripted state answers and compare the error it returns, the lines
// it logs and, in some cases, the number of polls with what the script implies. Scripted holds
// both ends: its session logs into err, while its probe draws from answers and counts in polls.
// Both lambdas capture this, so the object must stay in place and outlive the waitFor call. The
// cut-off test supplies its own probe, because it needs the deadline that the scripted one
// ignores.
struct Scripted {
    std::ostringstream out, err;
    int verbose = 0;
    // The log lambda reads verbose on each call, so a test may change it after construction. At 0
    // a level 0 line passes; at -1 it is dropped.
    Session report = [this] {
        Session session;
        session.log = [this](int level, std::string_view line) {
            if (verbose >= level) err << line << '\n';
        };
        return session;
    }();
    std::deque<Result<std::string>> answers;
    int polls = 0;

    StateProbe probe() {
        return [this](std::chrono::system_clock::time_point) -> Result<std::string> {
            ++polls;
            // The last answer is never popped, so a wait can poll past the end of the script. A
            // test must supply at least one answer, since front() on an empty deque is undefined.
            if (answers.size() > 1) {
                auto next = answers.front();
                answers.pop_front();
                return next;
            }
            return answers.front();  // the last answer repeats
        };
    }
};

constexpr WaitPacing kFast{1ms, 2ms};

TEST(Wait, OneLinePerStateChangeUntilTheGoal) {
    Scripted run;
    // Five answers take five polls but give two lines: the third answer prints nothing, and the
    // "creating" after it does not count as a change.
    run.answers = {std::string("creating"), std::string("creating"), std::string(""),
                   std::string("creating"), std::string("running")};
    Err err = waitFor(run.report, {"vm web-1", "running"}, 10s, run.probe(), kFast);
    EXPECT_FALSE(err) << err->text();
    EXPECT_EQ(run.err.str(), "vm web-1 is creating\nvm web-1 is running\n");
    EXPECT_EQ(run.polls, 5);
    EXPECT_EQ(run.out.str(), "");
}

TEST(Wait, SettledAtOnceWritesOneLine) {
    Scripted run;
    run.answers = {std::string("stopped")};
    EXPECT_FALSE(waitFor(run.report, {"vm a", "stopped"}, 1s, run.probe(), kFast));
    EXPECT_EQ(run.err.str(), "vm a is stopped\n");
    EXPECT_EQ(run.polls, 1);
}

TEST(Wait, TimesOutWithTheGoalInTheMessage) {
    Scripted run;
    run.answers = {std::string("stopping")};
    Err err = waitFor(run.report, {"network net-1", "stopped"}, 300ms, run.probe(), kFast);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "timed out waiting for network net-1 to be stopped");
    EXPECT_EQ(run.err.str(), "network net-1 is stopping\n");
    // Only a lower bound, because the number of polls that fit into 300ms depends on scheduling.
    EXPECT_GT(run.polls, 1);
}

TEST(Wait, AFailedStateEndsTheWait) {
    // The spellings differ in case and form, and the message must repeat each one unchanged.
    for (const char* word : {"failed", "ERROR", "Failure"}) {
        Scripted run;
        run.answers = {std::string("creating"), std::string(word)};
        Err err = waitFor(run.report, {"vm b", "running"}, 10s, run.probe(), kFast);
        ASSERT_TRUE(err) << word;
        EXPECT_EQ(err->text(), std::string("vm b failed: its state is ") + word);
    }
}

TEST(Wait, AFailedPollEndsTheWaitWithItsError) {
    Scripted run;
    run.answers = {std::string("creating"), Error::rpc(grpc::StatusCode::NOT_FOUND, "vm c not found")};
    Err err = waitFor(run.report, {"vm c", "running"}, 10s, run.probe(), kFast);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "waiting for vm c to be running: vm c not found");
}

TEST(Wait, APollCutOffByTheTimeLimitIsATimeOut) {
    Scripted run;
    StateProbe slow = [](std::chrono::system_clock::time_point deadline) -> Result<std::string> {
        // Sleeping until the deadline waitFor passed in makes the RPC error coincide with the
        // limit, so the plain time-out text is expected instead of the "waiting for" prefix with
        // the poll's error.
        std::this_thread::sleep_until(deadline);
        return Error::rpc(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");
    };
    Err err = waitFor(run.report, {"vm d", "running"}, 20ms, slow, kFast);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "timed out waiting for vm d to be running");
}

TEST(Wait, NegativeVerbosityKeepsStandardErrorQuiet) {
    Scripted run;
    run.verbose = -1;
    run.answers = {std::string("starting"), std::string("running")};
    EXPECT_FALSE(waitFor(run.report, {"vm e", "running"}, 10s, run.probe(), kFast));
    EXPECT_EQ(run.err.str(), "");
}

}  // namespace
}  // namespace zarn
