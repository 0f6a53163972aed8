// What one call costs the process beside the call: the threads it starts on
// a machine with many processors, and what runs between the answer written
// and the end. Both are counted from strace's record of the run, with the
// processor count faked where the C library reads it (a bind mount over
// /sys/devices/system/cpu/possible in a mount namespace of the child's own).
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "org/zarn/compute/v1/project.pb.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"
#include "support/test_ca.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARN_CLANG_ASAN 1
#endif
#endif
#ifndef ZARN_CLANG_ASAN
#define ZARN_CLANG_ASAN 0
#endif

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

constexpr int kFakeProcessors = 64;
constexpr int kMostThreads = 8;

// The record of one run: the threads it started, and the sleeps after the
// last write to standard output.
struct Record {
    int threads = 1;
    int writesToStdout = 0;
    std::vector<std::string> sleepsAfterAnswer;
};

Record readRecord(const std::string& trace) {
    Record record;
    static const std::regex threadStart(R"(clone3?\(.*CLONE_THREAD)");
    static const std::regex answerWrite(R"(^\d+ +write\(1, )");
    static const std::regex sleep(R"((clock_)?nanosleep\()");
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, threadStart)) ++record.threads;
        if (std::regex_search(line, answerWrite)) {
            ++record.writesToStdout;
            record.sleepsAfterAnswer.clear();
        } else if (std::regex_search(line, sleep)) {
            record.sleepsAfterAnswer.push_back(line);
        }
    }
    return record;
}

// Runs the words in a mount namespace of their own where the C library reads
// kFakeProcessors configured processors ($1 of the script is the fake file).
Command withFakeProcessors(const TempHome& home, const std::string& script, const std::vector<std::string>& words) {
    home.writeFile("possible", "0-" + std::to_string(kFakeProcessors - 1) + "\n");
    std::vector<std::string> all = {"--mount", "--propagation", "private", "sh", "-c",
                                    "mount --bind \"$1\" /sys/devices/system/cpu/possible && shift && " + script,
                                    "sh", home.file("possible")};
    all.insert(all.end(), words.begin(), words.end());
    Command command(located("unshare"), all);
    command.home(home.path());
    return command;
}

// Whether this machine lets a child take a mount namespace and bind-mount
// over a file of /sys (a root user, or a container that allows it).
bool canFakeProcessorCount(const TempHome& home) {
    RunResult probe = withFakeProcessors(home, "getconf _NPROCESSORS_CONF", {}).run();
    return probe.exitCode == 0 && probe.out == std::to_string(kFakeProcessors) + "\n";
}

// zarnctl ARGS under strace, seeing kFakeProcessors processors.
RunResult tracedRun(const TempHome& home, const std::vector<std::string>& args, const std::string& certFile) {
    std::vector<std::string> words = {home.file("trace"), ZARNCTL_BIN};
    words.insert(words.end(), args.begin(), args.end());
    Command command = withFakeProcessors(
        home,
        "trace=\"$1\" && shift && exec strace -f -qq -o \"$trace\" "
        "-e trace=clone,clone3,nanosleep,clock_nanosleep,write,exit_group \"$@\"",
        words);
    if (!certFile.empty()) command.env("SSL_CERT_FILE", certFile);
    return command.run();
}

TEST(ProcessExit, OneCallStartsFewThreadsAndNothingSleepsAfterTheAnswer) {
#if defined(__SANITIZE_ADDRESS__) || ZARN_CLANG_ASAN
    GTEST_SKIP() << "a sanitizer build runs its own threads and leak check at exit";
#endif
    if (!installed("strace") || !installed("unshare")) GTEST_SKIP() << "strace and unshare are needed (scripts/setup)";
    TempHome home;
    if (!canFakeProcessorCount(home)) GTEST_SKIP() << "this machine allows no mount namespace to fake the processor count";
    TestCa ca(home.file("ca"));
    v1::ListProjectsResponse page;
    page.add_projects()->set_id("p-1");
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plaintext");
        std::unique_ptr<RecordingServer> server =
            tls ? std::make_unique<RecordingServer>(ca.issueLocalhost().pem) : std::make_unique<RecordingServer>();
        server->reply(rpcName("ProjectService", "ListProjects"), page);
        TestContext context;
        context.remoteAddr = (tls ? "localhost:" : "127.0.0.1:") + std::to_string(server->port());
        context.disableTls = !tls;
        home.writeConfig(context);
        RunResult result = tracedRun(home, {"projects", "list"}, tls ? ca.certPath() : "");
        ASSERT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out, "projects:\n    - id: p-1\n");
        const std::string trace = home.readFile("trace").value_or("");
        Record record = readRecord(trace);
        EXPECT_LE(record.threads, kMostThreads) << trace;
        EXPECT_EQ(record.writesToStdout, 1) << trace;
        EXPECT_TRUE(record.sleepsAfterAnswer.empty()) << record.sleepsAfterAnswer.front();
    }
}

}  // namespace
}  // namespace zarn::test
