// Shared by the virtual-machines, disks and search tests: a home whose context
// points at a recording server, runs in YAML, JSON and at verbosity 2, and
// field-by-field comparison of the requests the server received.
#pragma once

#include <gtest/gtest.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"

namespace zarn::test {

using MessagePtr = std::shared_ptr<const google::protobuf::Message>;

// A message of type M filled in by the function.
template <class M>
MessagePtr message(const std::function<void(M&)>& fill = nullptr) {
    auto built = std::make_shared<M>();
    if (fill) fill(*built);
    return built;
}

inline std::string vmMethod(const std::string& name) { return rpcName("VMService", name); }

// The call's method and request: every field, set or unset, must match.
inline void expectRequest(const RecordingServer& server, std::size_t i, const std::string& method,
                          const google::protobuf::Message& wanted) {
    RecordedCall received = server.call(i);
    EXPECT_EQ(received.method, method) << "call " << i;
    std::unique_ptr<google::protobuf::Message> got(wanted.New());
    ASSERT_TRUE(got->ParseFromString(received.request)) << received.method << " does not parse";
    google::protobuf::util::MessageDifferencer differencer;
    std::string differences;
    differencer.ReportDifferencesToString(&differences);
    EXPECT_TRUE(differencer.Compare(wanted, *got))
        << received.method << " request differs:\n"
        << differences << "wanted: " << wanted.ShortDebugString() << "\ngot:    " << got->ShortDebugString();
}

// The lines the dispatcher writes at verbosity 2 before a group runs.
inline std::string dispatcherLines(const RecordingServer& server) {
    return "running zarnctl\nusing context test\ntls disabled\ndialing " + server.address() + "\n";
}

class ComputeTest : public ::testing::Test {
protected:
    ComputeTest() { writeContext("p1", "dc1"); }

    // The test context: project and data center (either may be empty), and a
    // region that no compute command takes as a default.
    void writeContext(const std::string& project, const std::string& dataCenter) {
        TestContext context;
        context.remoteAddr = server.address();
        context.project = project;
        context.dataCenter = dataCenter;
        context.region = "context-region";
        home.writeConfig(context);
    }

    RunResult run(std::vector<std::string> args) { return home.zarnctl(std::move(args)).run(); }
    RunResult runWith(const std::vector<std::string>& globals, std::vector<std::string> args) {
        args.insert(args.begin(), globals.begin(), globals.end());
        return run(std::move(args));
    }

    // The usage text up to the global options, which are checked as present.
    static std::string beforeGlobalOptions(const std::string& err) {
        auto at = err.find("\nglobal options:\n  -config string\n");
        return at == std::string::npos ? err + "<no global options>" : err.substr(0, at);
    }

    RecordingServer server;
    TempHome home;
};

}  // namespace zarn::test
