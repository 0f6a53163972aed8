// The release program is linked fully static; its C library must still turn
// "localhost" and numeric addresses into a connection.
#include <gtest/gtest.h>

#include "org/zarn/compute/v1/project.pb.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

TEST(StaticLink, ResolvesLocalhostAndNumericAddresses) {
    RecordingServer server;
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        TempHome home;
        TestContext context;
        context.remoteAddr = host + ":" + std::to_string(server.port());
        home.writeConfig(context);
        v1::ListProjectsResponse answer;
        answer.add_projects()->set_id("p-1");
        server.reply(rpcName("ProjectService", "ListProjects"), answer);
        RunResult result = home.zarnctl({"-json", "projects", "list"}).run();
        EXPECT_EQ(result.exitCode, 0) << host << "\n" << describe(result);
        EXPECT_EQ(result.out, "{\"projects\":[{\"id\":\"p-1\"}]}\n") << host;
    }
}

}  // namespace
}  // namespace zarn::test
