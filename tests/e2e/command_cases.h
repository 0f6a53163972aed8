// The end-to-end runner for the commands of the groups: each case runs the
// built zarnctl against a recording server with a scripted answer per call,
// then checks the exit status, both streams exactly, and every request that
// reached the server, in order, field by field. Tests that script the server
// by hand use the same pieces through the CommandTest fixture.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"

namespace zarn::test {

// Placeholders in the expected standard streams, filled in per run:
// the global option listing with its "\nglobal options:" heading,
// and the recording server's address.
inline constexpr std::string_view kGlobalOptions = "@GLOBAL@";
inline constexpr std::string_view kServerAddress = "@ADDR@";
// In the arguments and the expected standard error: the temporary home's path.
inline constexpr std::string_view kHomePath = "@HOME@";

// The lines a run at verbosity 2 writes before a group's own progress line.
// A development build (version "dev") has the extra -session option.
bool isDevelopmentBuild();

// The global option listing of every usage text (after "global options:").
std::string globalOptionListing(const std::string& home);

std::string verbose2Preamble(const std::string& progress = "");

// A protocol message written in the text form; failing to parse fails the test.
using MessagePtr = std::shared_ptr<const google::protobuf::Message>;
MessagePtr parseText(std::unique_ptr<google::protobuf::Message> empty, std::string_view text);
template <class M>
MessagePtr text(std::string_view body = "") {
    return parseText(std::make_unique<M>(), body);
}
// A message of type M filled in by the function.
template <class M>
MessagePtr message(const std::function<void(M&)>& fill = nullptr) {
    auto built = std::make_shared<M>();
    if (fill) fill(*built);
    return built;
}

// The i-th call the server received has the method and the request: every
// field, set or unset, must match; the differences are reported.
void expectRequest(const RecordingServer& server, std::size_t i, const std::string& method,
                   const google::protobuf::Message& wanted);

inline std::string vmMethod(const std::string& name) { return rpcName("VMService", name); }

// One scripted answer for a method. Members carry initializers so that a
// case may leave any of them out.
struct Answer {
    std::string method{};
    MessagePtr response{};  // when the call succeeds
    grpc::StatusCode code = grpc::StatusCode::OK;
    std::string message{};  // the status message of a failure
};
Answer failure(std::string method, grpc::StatusCode code, std::string message);

// One request the server must have received.
struct Sent {
    std::string method{};
    MessagePtr request{};
};

// The context every case starts from.
TestContext caseContext();

struct CommandCase {
    std::string name{};
    std::vector<std::string> args{};  // global options first, then the group word
    std::vector<Answer> answers{};
    std::vector<Sent> sent{};         // in the order the calls arrive; empty: nothing sent
    std::string out{};
    std::string err{};                // exact, with the placeholders above
    int exitCode = 0;
    TestContext context = caseContext();  // remoteAddr is set by the runner
    std::vector<std::pair<std::string, std::string>> files{};  // written in the home first: path, content
    // Secrets the command creates and prints once on standard output, by design.
    std::vector<std::string> secretsOnStdout{};
};

// Runs one case; failures name the case.
void runCase(const CommandCase& c);

// A home whose context points at a recording server, for tests that script
// the server and run the commands themselves.
class CommandTest : public ::testing::Test {
protected:
    CommandTest() { writeContext("p1", "dc1"); }

    // The test context: project and data center (either may be empty), and a
    // region that no compute command takes as a default.
    void writeContext(const std::string& project, const std::string& dataCenter);

    RunResult run(std::vector<std::string> args) { return home.zarnctl(std::move(args)).run(); }
    RunResult runWith(const std::vector<std::string>& globals, std::vector<std::string> args) {
        args.insert(args.begin(), globals.begin(), globals.end());
        return run(std::move(args));
    }
    // zarnctl ARGS run by bash with the given redirection of its standard output.
    RunResult runRedirected(const std::string& redirection, std::vector<std::string> args) {
        std::vector<std::string> words{"-c", "exec \"$0\" \"$@\" " + redirection, ZARNCTL_BIN};
        words.insert(words.end(), args.begin(), args.end());
        return Command("/bin/bash", words).home(home.path()).run();
    }

    // The lines the dispatcher writes at verbosity 2 before a group runs.
    std::string dispatcherLines(const std::string& progress = "") const;

    // The usage text up to the global options, which are checked as present.
    static std::string beforeGlobalOptions(const std::string& err);

    RecordingServer server;
    TempHome home;
};

}  // namespace zarn::test
