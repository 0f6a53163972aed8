// Configuration problems end a run at once with an error naming them: a file
// that cannot be read or decoded, a context that cannot be resolved, no key
// at hand, a read-only file. The key entry can come from the environment
// instead, and is then never printed nor written to the file.
#include <gtest/gtest.h>

#include <filesystem>

#include <google/protobuf/empty.pb.h>

#include "org/zarn/compute/v1/project.pb.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// Both the name replies are scripted under and the name of the one RPC that projects list makes,
// so a typo here would leave the server without an answer for the run.
const std::string kList = rpcName("ProjectService", "ListProjects");

// The id p-1 reappears in the output expected below, so the two change together.
v1::ListProjectsResponse oneProject() {
    v1::ListProjectsResponse page;
    page.add_projects()->set_id("p-1");
    return page;
}

// Two contexts; "orphan" names a key entry that is not in the file.
std::string twoContexts(const std::string& remoteAddr) {
    // This text is both the input and the expected result: tests compare the file with it byte for
    // byte after a run, config use main included. Key order, indentation and quoting must
    // therefore stay as the program itself writes them. TLS is disabled because the servers in
    // these tests are started without a certificate.
    return "keys:\n"
           "    - key: file-key\n"
           "      disable-tls: true\n"
           "      name: main\n"
           "      remote-addr: " + remoteAddr + "\n"
           "configVersion: v0\n"
           "contexts:\n"
           "    - name: main\n"
           "      key: main\n"
           "    - name: orphan\n"
           "      key: gone\n"
           "current-context: main\n";
}

TEST(ConfigurationErrors, AFileThatCannotBeDecodedStopsEveryCommandButVersionAndHelp) {
    RecordingServer server;
    TempHome home;
    // The bracket opens a YAML flow sequence that is never closed, so the parser itself fails,
    // before any key or context could be looked up.
    const std::string corrupt = "keys: [unclosed\n";
    home.writeFile(".config/zarn/zarn.yml", corrupt, 0600);
    const std::vector<std::vector<std::string>> commands = {
        {"projects", "list"}, {"auth", "status"}, {"config", "show"}, {"config", "current"}, {"config", "use", "main"},
    };
    for (const auto& args : commands) {
        // Only the first and last words are shown: "config use main" is traced as "config main".
        SCOPED_TRACE(args.front() + " " + args.back());
        auto result = home.zarnctl(args).run();
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_TRUE(result.err.starts_with("could not load configuration: yaml: ")) << result.err;
        // The first newline must also be the last character. An empty text would pass this line,
        // since npos equals 0 - 1 in size_t, but the prefix check above already rejects it.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
        EXPECT_EQ(result.out, "");
    }
    // One of the commands was config use, which saves on success; a failed load must not lead it
    // to overwrite a file the user could still repair by hand.
    EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), corrupt);
    EXPECT_EQ(home.zarnctl({"version"}).run().exitCode, 0);
    EXPECT_EQ(home.zarnctl({"help"}).run().exitCode, 0);
    server.expectNoCalls();
}

TEST(ConfigurationErrors, AContextThatCannotBeResolved) {
    // The words in global go before the command, and an empty contextVariable means the variable
    // is not set at all.
    struct Case {
        std::string name;
        std::vector<std::string> global;
        std::string contextVariable;  // ZARNCTL_CONTEXT
        std::string cause;
    };
    const Case cases[] = {
        {"-context names no context", {"-context", "nope"}, "", "context \"nope\" not found"},
        {"ZARNCTL_CONTEXT names no context", {}, "nope", "context \"nope\" not found"},
        {"the context's key entry is gone", {"-context", "orphan"}, "", "key \"gone\" not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server;
        TempHome home;
        // The file's own current context, main, resolves, so each error below can come only from
        // the selection made by the flag or the variable.
        const std::string file = twoContexts(server.address());
        home.writeFile(".config/zarn/zarn.yml", file, 0600);
        const std::string error = "could not resolve current context from config: " + c.cause + "\n";
        for (const std::vector<std::string>& words : {std::vector<std::string>{"projects", "list"},
                                                     {"config", "show"}, {"config", "current"}}) {
            // Global options have to precede the command words, giving for instance "-context nope
            // config show".
            std::vector<std::string> args = c.global;
            args.insert(args.end(), words.begin(), words.end());
            auto command = home.zarnctl(args);
            if (!c.contextVariable.empty()) command.env("ZARNCTL_CONTEXT", c.contextVariable);
            auto result = command.run();
            EXPECT_EQ(result.exitCode, 1) << describe(result);
            EXPECT_EQ(result.err, error);
            EXPECT_EQ(result.out, "");
        }
        // The way out still works: select a context that resolves.
        std::vector<std::string> use = c.global;
        // The bad selection stays in force for this run too, which shows that config use does not
        // need the selected context to resolve before it sets another.
        use.insert(use.end(), {"config", "use", "main"});
        auto command = home.zarnctl(use);
        if (!c.contextVariable.empty()) command.env("ZARNCTL_CONTEXT", c.contextVariable);
        auto mended = command.run();
        EXPECT_EQ(mended.exitCode, 0) << describe(mended);
        // main was already current, so selecting it again must give back the same bytes.
        EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), file);
        server.expectNoCalls();
    }
}

TEST(ConfigurationErrors, NoKeyAtHandFailsBeforeDialing) {
    TempHome home;
    const std::string error = "no API key configured: run \"zarnctl init\" (configuration file: " +
                              home.configPath() + ")\n";
    // At this verbosity a run announces the address it dials, so the missing word "dialing" below
    // is evidence that no connection was tried. The home has no configuration file yet.
    auto missing = home.zarnctl({"-verbose", "2", "projects", "list"}).run();
    EXPECT_EQ(missing.exitCode, 1) << describe(missing);
    EXPECT_EQ(missing.err.find("dialing"), std::string::npos) << missing.err;
    // Verbose lines come before the error, so only the end of the text is compared; the quieter
    // runs below compare all of it.
    EXPECT_TRUE(missing.err.ends_with(error)) << missing.err;

    // A file whose key entry holds no key, and another path named by -config.
    RecordingServer server;
    TestContext context;
    context.remoteAddr = server.address();
    // The address is that of a live server, so a call made without a key would be recorded and
    // fail expectNoCalls at the end.
    context.apiKey = "";
    home.writeConfig(context);
    auto empty = home.zarnctl({"vm", "list", "-project", "p"}).run();
    EXPECT_EQ(empty.exitCode, 1) << describe(empty);
    EXPECT_EQ(empty.err, error);
    // Nothing creates other.yml. The message has to name the path given by the option, not the
    // default file, which does exist here.
    auto elsewhere = home.zarnctl({"-config", home.file("other.yml"), "projects"}).run();
    EXPECT_EQ(elsewhere.err, "no API key configured: run \"zarnctl init\" (configuration file: " +
                                 home.file("other.yml") + ")\n");

    // auth status keeps its hint, and a help request its usage.
    auto status = home.zarnctl({"auth", "status"}).run();
    EXPECT_EQ(status.exitCode, 0) << describe(status);
    EXPECT_EQ(status.err, "no session token or current context set, use 'zarnctl init' to get started\n");
    auto help = home.zarnctl({"projects", "-h"}).run();
    EXPECT_EQ(help.exitCode, 0) << describe(help);
    EXPECT_NE((help.out + help.err).find("projects group usage"), std::string::npos) << describe(help);
    server.expectNoCalls();
}

TEST(ConfigurationErrors, AReadOnlyFileIsNeverReplaced) {
    RecordingServer server;
    TempHome home;
    const std::string file = twoContexts(server.address());
    // Mode 0400 does not by itself stop a file from being replaced: a rename over it needs write
    // permission on the directory only. The refusal has to come from the program.
    home.writeFile(".config/zarn/zarn.yml", file, 0400);
    const std::string error = "configuration file " + home.configPath() + " is read-only\n";

    auto use = home.zarnctl({"config", "use", "main"}).run();
    EXPECT_EQ(use.exitCode, 1) << describe(use);
    EXPECT_EQ(use.err, error);

    // init says so before asking anything.
    auto init = home.zarnctl({"init"}).stdinText("1\n").run();
    EXPECT_EQ(init.exitCode, 1) << describe(init);
    EXPECT_EQ(init.err, error);
    // Empty output shows that no question was printed, even though an answer was waiting on stdin.
    EXPECT_EQ(init.out, "");

    EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), file);
    EXPECT_EQ(home.fileMode(".config/zarn/zarn.yml"), 0400u);
    server.expectNoCalls();
}

TEST(ConfigurationErrors, TheKeyEntryFromTheEnvironment) {
    RecordingServer server;
    // One reply for each of the two runs that succeed; the malformed run at the end must not reach
    // the server.
    for (int i = 0; i < 2; ++i) server.reply(kList, oneProject());
    TempHome home;

    // No file at all: the variables are the whole key entry.
    auto alone = home.zarnctl({"-verbose", "2", "projects", "list"})
                     .env("ZARNCTL_API_KEY", "env-secret")
                     .env("ZARNCTL_REMOTE_ADDR", server.address())
                     .env("ZARNCTL_DISABLE_TLS", "true")
                     .run();
    EXPECT_EQ(alone.exitCode, 0) << describe(alone);
    EXPECT_EQ(alone.out, "projects:\n    - id: p-1\n");
    // The run was verbose so that a key echoed in any progress line would be caught here.
    EXPECT_EQ(alone.err.find("env-secret"), std::string::npos) << alone.err;

    // Over a file: the key from the environment wins, the file's address stays.
    home.writeFile(".config/zarn/zarn.yml", twoContexts(server.address()), 0600);
    // Only the key is overridden. The call can reach the server only if the address and
    // disable-tls still come from the file.
    auto over = home.zarnctl({"projects"}).env("ZARNCTL_API_KEY", "env-secret").run();
    EXPECT_EQ(over.exitCode, 0) << describe(over);

    // Stops the test on a wrong count, because the next lines index both calls.
    ASSERT_EQ(server.callCount(), 2u);
    EXPECT_EQ(server.call(0).header("authorization"), "Bearer env-secret");
    EXPECT_EQ(server.call(1).header("authorization"), "Bearer env-secret");

    // A malformed switch is a usage error, before anything is sent.
    auto malformed = home.zarnctl({"projects"}).env("ZARNCTL_API_KEY", "k").env("ZARNCTL_DISABLE_TLS", "maybe").run();
    // Bad usage exits with 2, while the configuration errors in the tests above exit with 1.
    EXPECT_EQ(malformed.exitCode, 2) << describe(malformed);
    EXPECT_EQ(malformed.err,
              "parsing error parsing env vars: error setting flag \"disable-tls\" from env var "
              "\"ZARNCTL_DISABLE_TLS\": parse error\n");
    EXPECT_EQ(server.callCount(), 2u);
}

TEST(ConfigurationErrors, SavesNeverWriteTheKeyFromTheEnvironment) {
    RecordingServer server;
    TempHome home;
    home.writeFile(".config/zarn/zarn.yml", twoContexts(server.address()), 0600);
    // Sets all three variables to values that differ from the file's: another key, another
    // address, and TLS on where the file turns it off. Whichever one leaked into a save would be
    // visible in the saved text.
    auto setKey = [&](Command command) {
        return command.env("ZARNCTL_API_KEY", "env-secret")
            .env("ZARNCTL_REMOTE_ADDR", "127.0.0.1:9")
            .env("ZARNCTL_DISABLE_TLS", "false")
            .run();
    };

    auto use = setKey(home.zarnctl({"config", "use", "main"}));
    EXPECT_EQ(use.exitCode, 0) << describe(use);

    // init with the stored key: it reaches the server at the file's address.
    server.reply(rpcName("AuthService", "Get"), google::protobuf::Empty::default_instance());
    server.reply(kList, v1::ListProjectsResponse());
    server.reply(rpcName("VMService", "ListVMDataCenters"), google::protobuf::Empty::default_instance());
    server.reply(rpcName("BillingAccountService", "ListBillingAccounts"), google::protobuf::Empty::default_instance());
    auto init = setKey(home.zarnctl({"init"}).stdinText("1\n\n"));
    EXPECT_EQ(init.exitCode, 0) << describe(init);
    EXPECT_EQ(server.call(0).header("authorization"), "Bearer file-key");

    // A missing file becomes an empty text, which would satisfy the two "not found" checks; the
    // last check, for disable-tls, is the one that fails then.
    auto saved = home.readFile(".config/zarn/zarn.yml").value_or("");
    EXPECT_EQ(saved.find("env-secret"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("127.0.0.1:9"), std::string::npos) << saved;
    EXPECT_NE(saved.find("disable-tls: true"), std::string::npos) << saved;
}

}  // namespace
}  // namespace zarn::test
