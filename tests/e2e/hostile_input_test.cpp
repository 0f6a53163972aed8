// Hostile input that must end in a clear refusal, never in a crash or a run
// that does not end: keys and tokens a request header cannot carry, a service
// that repeats a page token, a huge word echoed in an error.
#include <gtest/gtest.h>

#include "org/zarn/compute/v1/project.pb.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// Runs zarnctl from a temporary home against a recording server, or a closed port, and compares
// the exit code and standard error with the exact refusal or a bound on it. For a bad key or token
// the server must have seen no call, which places the check before the request. For the listings
// the fault lies in the scripted answer, so the refusal comes after it and standard output must
// stay empty.
const std::string kList = rpcName("ProjectService", "ListProjects");

TEST(HostileKeys, AreRefusedWhereTheyEnterAndNeverShown) {
    struct Case {
        std::string name;
        std::string key;       // in the environment, or in the file in YAML's double-quoted form
        bool fromEnvironment;
        std::string error;     // empty: the key is taken (its line end is not part of it)
    };
    const std::string fileError = "the API key of key entry \"test-key\" holds a character that is not allowed\n";
    const std::string envError = "the API key of ZARNCTL_API_KEY holds a character that is not allowed\n";
    const Case cases[] = {
        {"a CR in the file's key", "sekrit\\rkey", false, fileError},
        {"a control byte in the file's key", "sek\\x01rit", false, fileError},
        {"a letter beyond ASCII in the file's key", "sekrït", false, fileError},
        {"a LF inside the environment's key", "sek\nrit", true, envError},
        {"a DEL in the environment's key", "sekrit\x7f", true, envError},
        {"a CRLF line end from a key file", "sekrit\r\n", true, ""},
        {"a CR line end from a key file", "sekrit\r", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server;
        TempHome home;
        TestContext context;
        context.remoteAddr = server.address();
        home.writeConfig(context);
        if (!c.fromEnvironment) {
            std::string file = home.readFile(".config/zarn/zarn.yml").value_or("");
            const std::string entry = "key: \"" + context.apiKey + "\"";
            // If the written file did not hold this entry, find would give npos and replace would
            // throw, so a changed file layout cannot let the case run with the original key.
            file.replace(file.find(entry), entry.size(), "key: \"" + c.key + "\"");
            home.writeFile(".config/zarn/zarn.yml", file);
        }
        Command command = home.zarnctl({"projects", "list"});
        // The file keeps its valid key here, so the accepted cases also show that the
        // environment's key wins over it.
        if (c.fromEnvironment) command.env("ZARNCTL_API_KEY", c.key);
        // Queued for the accepted keys alone: in a refused case the reply would stay unused and
        // fail the test.
        if (c.error.empty()) server.reply(kList, v1::ListProjectsResponse());
        RunResult result = command.run();
        if (c.error.empty()) {
            EXPECT_EQ(result.exitCode, 0) << describe(result);
            ASSERT_EQ(server.callCount(), 1u);
            // Both "sekrit\r\n" and "sekrit\r" lose their line end, while the LF inside "sek\nrit"
            // is refused.
            EXPECT_EQ(server.call(0).header("authorization"), "Bearer sekrit");
        } else {
            EXPECT_EQ(result.exitCode, 1) << describe(result);
            EXPECT_EQ(result.err, c.error);
            server.expectNoCalls();
        }
    }
}

TEST(HostileKeys, ASessionTokenIsCheckedAlike) {
    RecordingServer server;
    TempHome home;
    home.writeConfigFor(server.port());
    // The literal is split because a \x escape takes in as many hex digits as follow: unsplit, the
    // e of "en" would be read as part of the byte.
    RunResult result = home.zarnctl({"-session", "tok\x02" "en", "projects", "list"}).run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "the session token (-session, ZARNCTL_SESSION) holds a character that is not allowed\n");
    server.expectNoCalls();
}

TEST(HostileService, ARepeatedPageTokenEndsTheListing) {
    RecordingServer server;
    TempHome home;
    home.writeConfigFor(server.port());
    v1::ListProjectsResponse page;
    page.add_projects()->set_id("p-1");
    page.set_page_token("again");
    // The first request gets "again" as the next token, the second sends it and gets it back,
    // which ends the listing. A third request would find no reply, and the call count of 2 rules
    // it out.
    for (int i = 0; i < 2; ++i) server.reply(kList, page);
    RunResult result = home.zarnctl({"projects", "list"}).run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "the service sent the page token \"again\" twice: the listing is cut short\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(server.callCount(), 2u);
}

TEST(HostileService, AnAnswerBeyondTheLimitIsRefusedWithASentence) {
    RecordingServer server;
    TempHome home;
    home.writeConfigFor(server.port());
    v1::ListProjectsResponse page;
    // 64 << 20 is 67108864 bytes, so the id alone is one byte over 64 MiB, before the message's
    // own framing is added.
    page.add_projects()->set_id(std::string((64 << 20) + 1, 'p'));
    server.reply(kList, page);
    RunResult result = home.zarnctl({"projects", "list"}).run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "the service's answer is larger than 64 MiB, the most this program takes\n");
    EXPECT_EQ(result.out, "");
}

TEST(HostileWords, AHugeWordIsEchoedCut) {
    TempHome home;
    home.writeConfigFor(closedPort());
    const std::string huge(100 * 1024, 'c');
    RunResult result = home.zarnctl({"-context", huge, "projects", "list"}).run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_LT(result.err.size(), 512u);
    // This search would also match the last 256 letters of a longer run, so it shows the cut only
    // together with the size bound above. That bound leaves room for the sentence around the word.
    EXPECT_NE(result.err.find(std::string(256, 'c') + "…\""), std::string::npos) << result.err.substr(0, 400);
}

}  // namespace
}  // namespace zarn::test
