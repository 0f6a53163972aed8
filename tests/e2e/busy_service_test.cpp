// Reads against a busy service: the emulator's counted faults make a read
// fail a given number of times, and its call log (with the arrival time and
// the request ID of every call) shows how often and when zarnctl asked again.
// Changes are never repeated; -retries bounds the attempts; the service's
// pushback sets the wait; -wait's polls keep within -timeout; an interrupt
// ends a wait at once; a JSON error says how many attempts were made.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <regex>

#include "support/emulator.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

using namespace std::chrono_literals;

const std::string kListProjects = "ProjectService/ListProjects";

struct LoggedCall {
    std::string method;
    int code = -1;
    std::chrono::milliseconds arrived{0};  // since the epoch
    std::string requestId;
};

// "2027-01-04T00:04:31.123Z" as milliseconds since the epoch.
std::chrono::milliseconds parseUtc(const std::string& text) {
    std::tm parts{};
    int ms = 0;
    std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &ms);
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return std::chrono::seconds(timegm(&parts)) + std::chrono::milliseconds(ms);
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// An emulator with the call log and the given faults, and a home whose
// context points at it.
class Busy {
public:
    explicit Busy(const std::vector<std::string>& faults, std::vector<std::string> options = {})
        : emulator(withFaults(faults, std::move(options))) {
        TestContext context = emulator.context();
        context.project = "shop";
        context.dataCenter = "us-east-1";
        context.billingAccount = "ba-demo";
        home.writeConfig(context);
    }

    Command zarnctl(const std::vector<std::string>& args) const { return home.zarnctl(args); }
    RunResult run(const std::vector<std::string>& args) const { return home.zarnctl(args).run(); }

    // The calls of the method in the log, once at least `atLeast` are there
    // (a line is written before its answer leaves, and read in the background).
    std::vector<LoggedCall> calls(const std::string& method, std::size_t atLeast) const {
        std::vector<LoggedCall> found;
        waitUntil([&] {
            found = logged(method);
            return found.size() >= atLeast;
        });
        return found;
    }

    Emulator emulator;
    TempHome home;

private:
    static std::vector<std::string> withFaults(const std::vector<std::string>& faults,
                                               std::vector<std::string> options) {
        options.push_back("--log-calls");
        for (const auto& fault : faults) options.insert(options.end(), {"--fault", fault});
        return options;
    }

    std::vector<LoggedCall> logged(const std::string& method) const {
        static const std::regex line(R"(zarn-emulator: (\S+) (\S+) (\d+) \d+ms (\S+)\n)");
        std::vector<LoggedCall> calls;
        const std::string log = emulator.loggedSoFar();
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
            if ((*it)[2] != method) continue;
            calls.push_back({(*it)[2], std::stoi((*it)[3]), parseUtc((*it)[1]), (*it)[4]});
        }
        return calls;
    }
};

TEST(BusyService, AReadThatFailsTwiceIsAnsweredTheThirdTimeAndTheTraceShowsEachAttemptAndWait) {
    Busy busy({kListProjects + "=2xUNAVAILABLE"});
    ASSERT_TRUE(busy.emulator.started()) << busy.emulator.describeStart();
    RunResult result = busy.run({"-debug", "-json", "projects", "list"});
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out, "{\"projects\":[]}\n");

    const auto calls = busy.calls(kListProjects, 3);
    ASSERT_EQ(calls.size(), 3u) << busy.emulator.loggedSoFar();
    EXPECT_EQ(calls[0].code, 14);
    EXPECT_EQ(calls[1].code, 14);
    EXPECT_EQ(calls[2].code, 0);
    EXPECT_EQ(count(result.err, "zarnctl: call " + kListProjects), 3u) << result.err;
    EXPECT_EQ(count(result.err, "zarnctl: retry " + kListProjects + " in "), 2u) << result.err;
    EXPECT_NE(result.err.find("(Unavailable; attempt 2 of 4)"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("call " + kListProjects + " (attempt 3 of 4) authorization="), std::string::npos);
    // Every answer's request ID, as the service logged it, is in the trace.
    for (const auto& call : calls)
        EXPECT_NE(result.err.find(", x-request-id " + call.requestId), std::string::npos) << call.requestId;
    // Waits of 0.2 s and 0.4 s, a fifth either way.
    EXPECT_GE(calls[1].arrived - calls[0].arrived, 160ms);
    EXPECT_GE(calls[2].arrived - calls[1].arrived, 320ms);
}

TEST(BusyService, AChangeThatFailsIsNotRepeatedAndItsErrorCarriesTheRequestId) {
    Busy busy({"CreateProject=1xUNAVAILABLE"});
    ASSERT_TRUE(busy.emulator.started()) << busy.emulator.describeStart();
    RunResult failed = busy.run({"-json", "projects", "create", "shop"});
    EXPECT_EQ(failed.exitCode, 1) << describe(failed);
    const auto calls = busy.calls("ProjectService/CreateProject", 1);
    ASSERT_EQ(calls.size(), 1u);
    // One attempt: no count of attempts, but the ID to quote.
    EXPECT_EQ(failed.err, "{\"error\":{\"message\":\"injected fault\",\"kind\":\"service\",\"code\":\"Unavailable\","
                          "\"requestId\":\"" + calls[0].requestId + "\"}}\n");
    // The fault is used up: the next run makes the project.
    RunResult again = busy.run({"projects", "create", "shop"});
    EXPECT_EQ(again.exitCode, 0) << describe(again);
    EXPECT_EQ(busy.calls("ProjectService/CreateProject", 2).size(), 2u);
}

TEST(BusyService, TheServicesPushbackSetsTheWait) {
    Busy busy({kListProjects + "=1xRESOURCE_EXHAUSTED~300ms"});
    ASSERT_TRUE(busy.emulator.started()) << busy.emulator.describeStart();
    RunResult result = busy.run({"-debug", "projects", "list"});
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    const auto calls = busy.calls(kListProjects, 2);
    ASSERT_EQ(calls.size(), 2u);
    // Above any backoff's 240 ms, and no jitter on the service's word.
    EXPECT_GE(calls[1].arrived - calls[0].arrived, 299ms);
    EXPECT_NE(result.err.find("retry " + kListProjects +
                              " in 300ms (ResourceExhausted, the service's pushback; attempt 2 of 4)"),
              std::string::npos)
        << result.err;
}

TEST(BusyService, APushbackOfZeroOrLessAsksForNoRetryAndOnePastTheDeadlineEndsTheRetries) {
    Busy busy({kListProjects + "=UNAVAILABLE~0", "GetVM=UNAVAILABLE~10s"});
    ASSERT_TRUE(busy.emulator.started()) << busy.emulator.describeStart();
    RunResult refused = busy.run({"-debug", "projects", "list"});
    EXPECT_EQ(refused.exitCode, 1) << describe(refused);
    EXPECT_EQ(busy.calls(kListProjects, 1).size(), 1u);
    EXPECT_NE(refused.err.find("no retry of " + kListProjects + ": the service asked for none (pushback 0ms)"),
              std::string::npos)
        << refused.err;

    ASSERT_EQ(busy.run({"projects", "create", "shop"}).exitCode, 0);
    RunResult created = busy.run({"-debug", "vm", "create", "-machine-type", "std-a1", "-image", "linux-server-24",
                                  "-id", "web", "-wait", "-timeout", "2s"});
    EXPECT_EQ(created.exitCode, 1) << describe(created);
    EXPECT_NE(created.err.find("no retry of VMService/GetVM: the service's pushback of 10000ms ends after the deadline"),
              std::string::npos)
        << created.err;
    EXPECT_EQ(created.err.find("retry VMService/GetVM in"), std::string::npos) << created.err;
}

TEST(BusyService, NoRetriesMakesOneAttemptAndANegativeCountIsAUsageError) {
    Busy busy({kListProjects + "=UNAVAILABLE"});
    ASSERT_TRUE(busy.emulator.started()) << busy.emulator.describeStart();
    RunResult once = busy.run({"projects", "list", "-retries", "0"});
    EXPECT_EQ(once.exitCode, 1) << describe(once);
    EXPECT_EQ(once.err, "injected fault\n");
    EXPECT_EQ(busy.calls(kListProjects, 1).size(), 1u);
    RunResult viaEnvironment = busy.zarnctl({"projects", "list"}).env("ZARNCTL_RETRIES", "1").run();
    EXPECT_EQ(viaEnvironment.exitCode, 1) << describe(viaEnvironment);
    EXPECT_EQ(busy.calls(kListProjects, 3).size(), 3u);

    for (const auto& command : {busy.zarnctl({"-retries", "-1", "projects", "list"}),
                                busy.zarnctl({"projects", "list"}).env("ZARNCTL_RETRIES", "-1")}) {
        RunResult refused = command.run();
        EXPECT_EQ(refused.exitCode, 2) << describe(refused);
        EXPECT_EQ(refused.err, "-retries must be 0 or more\n");
    }
    RunResult json = busy.run({"-json", "-retries", "-3", "projects", "list"});
    EXPECT_EQ(json.exitCode, 2);
    EXPECT_EQ(json.err, "{\"error\":{\"message\":\"-retries must be 0 or more\",\"kind\":\"usage\"}}\n");
    EXPECT_EQ(busy.calls(kListProjects, 3).size(), 3u);  // nothing sent
}

TEST(BusyService, AJsonErrorAfterFourAttemptsSaysSoWithTheLastRequestId) {
    Busy busy({kListProjects + "=UNAVAILABLE"});
    ASSERT_TRUE(busy.emulator.started()) << busy.emulator.describeStart();
    RunResult result = busy.run({"-json", "projects", "list"});
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    const auto calls = busy.calls(kListProjects, 4);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(result.err, "{\"error\":{\"message\":\"injected fault\",\"kind\":\"service\",\"code\":\"Unavailable\","
                          "\"attempts\":4,\"requestId\":\"" + calls[3].requestId + "\"}}\n");
    EXPECT_EQ(result.out, "");
}

TEST(BusyService, AnInterruptEndsTheWaitAtOnce) {
    Busy busy({kListProjects + "=UNAVAILABLE~5s"});
    ASSERT_TRUE(busy.emulator.started()) << busy.emulator.describeStart();
    auto process = busy.zarnctl({"-debug", "projects", "list"}).start();
    ASSERT_TRUE(waitUntil([&] { return process->errSoFar().find("retry " + kListProjects + " in 5000ms") !=
                                       std::string::npos; }))
        << process->errSoFar();
    const auto sent = std::chrono::steady_clock::now();
    process->signal(SIGINT);
    RunResult result = process->wait();
    // Well inside the 5 s wait: the interrupt ended it, not the clock.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
    EXPECT_EQ(result.exitCode, 130) << describe(result);
    EXPECT_EQ(result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1), "context canceled\n");
    EXPECT_EQ(busy.calls(kListProjects, 1).size(), 1u);
}

TEST(BusyService, WaitPollsAreTriedAgainWithinTheTimeout) {
    Busy busy({"GetVM=UNAVAILABLE"});
    ASSERT_TRUE(busy.emulator.started()) << busy.emulator.describeStart();
    ASSERT_EQ(busy.run({"projects", "create", "shop"}).exitCode, 0);
    RunResult created = busy.run({"-debug", "vm", "create", "-machine-type", "std-a1", "-image", "linux-server-24",
                                  "-id", "web", "-wait", "-timeout", "1s"});
    EXPECT_EQ(created.exitCode, 1) << describe(created);
    EXPECT_NE(created.err.find("timed out waiting for vm web to be running"), std::string::npos) << created.err;
    // The first poll is tried again after 0.2 s and 0.4 s; 0.8 s more would pass the time limit.
    EXPECT_NE(created.err.find("retry VMService/GetVM in"), std::string::npos) << created.err;
    EXPECT_NE(created.err.find("no retry of VMService/GetVM: a wait of "), std::string::npos) << created.err;
    EXPECT_NE(created.err.find("ms ends after the deadline"), std::string::npos) << created.err;
    const auto polls = busy.calls("VMService/GetVM", 2);
    ASSERT_GE(polls.size(), 2u);
    EXPECT_LT(polls.back().arrived - polls.front().arrived, 1s);
}

}  // namespace
}  // namespace zarn::test
