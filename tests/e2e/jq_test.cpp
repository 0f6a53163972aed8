// -jq on the command line: an expression that does not compile stops the run
// before anything is sent, an error at run time comes after the call as a
// local error, the output options it cannot go with are refused, and every
// document a command prints is an input: a listing, a -wait resource, the
// request lines of -dry-run, a line of text.
#include <gtest/gtest.h>

#include "e2e/command_cases.h"
#include "org/zarn/compute/v1/project.pb.h"
#include "support/emulator.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

const std::string kListProjects = rpcName("ProjectService", "ListProjects");

// The message goes into the JSON as it is, with no escaping, so a message holding a quote or a
// backslash would give an expectation that is not valid JSON. The final newline counts, because
// callers compare the whole of stderr.
std::string jsonError(const std::string& message, const std::string& kind) {
    return "{\"error\":{\"message\":\"" + message + "\",\"kind\":\"" + kind + "\"}}\n";
}

class JqTest : public CommandTest {
protected:
    // Callers pass the number of runs they make that reach the server, since each run lists the
    // projects once.
    void replyProjects(int times = 1) {
        v1::ListProjectsResponse projects;
        projects.add_projects()->set_id("p-1");
        projects.add_projects()->set_id("p-\xe6\x97\xa5");
        for (int i = 0; i < times; ++i) server.reply(kListProjects, projects);
    }
};

TEST_F(JqTest, AnExpressionThatDoesNotCompileIsAUsageErrorBeforeAnyCall) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The option stands before the command in one case and after it in another, and both places
    // must give the same kind of error.
    const Case cases[] = {
        {{"-jq", ".projects[", "projects", "list"},
         "invalid -jq expression: syntax error, unexpected $end (Unix shell quoting issues?) at <top-level>, line 1:"},
        {{"projects", "list", "-jq", "nosuch(1)"}, "invalid -jq expression: nosuch/1 is not defined at <top-level>, line 1:"},
        // Before the configuration is read: a file that cannot be read is not the error.
        {{"-config", "/nonexistent/dir/zarn.yml", "-jq", "}", "projects", "list"},
         "invalid -jq expression: syntax error, unexpected INVALID_CHARACTER, expecting $end (Unix shell quoting "
         "issues?) at <top-level>, line 1:"},
    };
    for (const auto& c : cases) {
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, jsonError(c.message, "usage")) << describe(result);
    }
    // Checked once after the loop, so it covers every case above.
    server.expectNoCalls();
}

TEST_F(JqTest, AnErrorAtRunTimeComesAfterTheCallAndKeepsWhatWasPrinted) {
    replyProjects(2);
    // .projects[0] is the object with id p-1, and indexing that object with the number 0 fails.
    // The expression compiles, so only a real response can bring the error out.
    RunResult indexed = run({"-jq", ".projects[0][0]", "projects", "list"});
    EXPECT_EQ(indexed.exitCode, 1) << describe(indexed);
    EXPECT_EQ(indexed.out, "");
    EXPECT_EQ(indexed.err, jsonError("-jq: Cannot index object with number", "local"));

    // In jq the comma binds tighter than the pipe, so each project gives its id and then the
    // error. The first project prints p-1 and fails, and the second is never reached.
    RunResult partly = run({"projects", "list", "-jq", ".projects[] | .id, error(\"no more\")"});
    EXPECT_EQ(partly.exitCode, 1) << describe(partly);
    EXPECT_EQ(partly.out, "p-1\n");
    EXPECT_EQ(partly.err, jsonError("-jq: no more", "local"));
    // Both runs made their call, which places the errors after the response and not at compile
    // time.
    EXPECT_EQ(server.callCount(), 2u);
}

TEST_F(JqTest, ResultsPrintAsJqRawOutputDoes) {
    replyProjects(3);
    RunResult ids = run({"-jq", ".projects[].id", "projects", "list"});
    EXPECT_EQ(ids.exitCode, 0) << describe(ids);
    // Strings come out without quotes, one result to a line.
    EXPECT_EQ(ids.out, "p-1\np-\xe6\x97\xa5\n");
    EXPECT_EQ(ids.err, "");
    RunResult value = run({"-jq", ".projects[0]", "projects", "list"});
    EXPECT_EQ(value.out, "{\n  \"id\": \"p-1\"\n}\n") << describe(value);
    // -o json goes with -jq, and a file's or the environment's format gives way.
    RunResult withJson = home.zarnctl({"-o", "json", "-jq", ".projects | length", "projects", "list"})
                             .env("ZARNCTL_OUTPUT", "table")
                             .env("ZARNCTL_COLUMNS", "id")
                             .run();
    EXPECT_EQ(withJson.exitCode, 0) << describe(withJson);
    // The length of the two-element array, which also shows that neither the table format nor the
    // column choice from the environment took effect.
    EXPECT_EQ(withJson.out, "2\n");
}

TEST_F(JqTest, TableAndYamlOptionsOnTheCommandLineAreRefused) {
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    // The message repeats the option as it was typed, so -o and -output give different texts.
    const Case cases[] = {
        {{"-o", "table"}, "-jq and -o table cannot be used together"},
        {{"-output", "yaml"}, "-jq and -output yaml cannot be used together"},
        {{"-columns", "id"}, "-jq and -columns cannot be used together"},
        {{"-no-header"}, "-jq and -no-header cannot be used together"},
    };
    for (const auto& c : cases) {
        // The expression "." is valid, so the refusal can come only from the other option.
        RunResult result = runWith(c.options, {"-jq", ".", "projects", "list"});
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, jsonError(c.message, "usage")) << describe(result);
    }
    server.expectNoCalls();
}

TEST_F(JqTest, TheEnvironmentGivesNoExpression) {
    replyProjects();
    // This is the expression that fails at run time in the test above. If the variable were read,
    // the run would exit with 1 instead of printing the plain YAML listing.
    RunResult result = home.zarnctl({"projects", "list"}).env("ZARNCTL_JQ", ".projects[0][0]").run();
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out, "projects:\n    - id: p-1\n    - id: p-\xe6\x97\xa5\n");
}

TEST_F(JqTest, ALineOfTextIsTheInputAsAString) {
    // The comma inside the brackets collects both results in one array: the input string "test"
    // and its length, 4.
    RunResult current = run({"-jq", "[., length]", "config", "current"});
    EXPECT_EQ(current.exitCode, 0) << describe(current);
    EXPECT_EQ(current.out, "[\n  \"test\",\n  4\n]\n");
    // Keeps the first two words of the line and drops the rest, so the expectation does not depend
    // on the version number.
    RunResult version = run({"-jq", "split(\" \") | .[0:2] | join(\"/\")", "version"});
    EXPECT_EQ(version.out, "zarnctl/version\n") << describe(version);
    server.expectNoCalls();
}

// The documents of -wait and -dry-run, against the emulator.
TEST(JqEmulator, TheWaitResourceAndEachDryRunLineAreInputs) {
    Emulator emulator;
    ASSERT_TRUE(emulator.started()) << emulator.describeStart();
    TempHome home;
    TestContext context = emulator.context();
    context.project = "shop";
    context.dataCenter = "us-east-1";
    context.billingAccount = "ba-demo";
    home.writeConfig(context);
    // The context names shop as its project, so it is created before the vm commands run in that
    // context.
    ASSERT_EQ(home.zarnctl({"projects", "create", "shop"}).run().exitCode, 0);

    // One request line is one input, but the comma gives two results from it, the method and then
    // the project id.
    RunResult dry = home.zarnctl({"-jq", ".method, .request.project.id", "projects", "create", "shop-2", "-dry-run"}).run();
    EXPECT_EQ(dry.exitCode, 0) << describe(dry);
    EXPECT_EQ(dry.out, "ProjectService/CreateProject\nshop-2\n");

    // After C++ unescaping jq sees \(.id) and \(.activeState), its string interpolation. Exactly
    // one output line is expected, already in the running state, so no earlier state may be
    // printed as a further input.
    RunResult waited = home.zarnctl({"vm", "create", "-machine-type", "std-a1", "-image", "linux-server-24", "-id",
                                     "web", "-wait", "-jq", "\"\\(.id) \\(.activeState)\""})
                           .run();
    EXPECT_EQ(waited.exitCode, 0) << describe(waited);
    EXPECT_EQ(waited.out, "web running\n");
    // Relies on the vm created just above. The filter maps over the listing itself, with no field
    // name first, unlike .projects in the project listing.
    RunResult listed = home.zarnctl({"vm", "list", "-jq", "map(.id)"}).run();
    EXPECT_EQ(listed.out, "[\n  \"web\"\n]\n") << describe(listed);
}

}  // namespace
}  // namespace zarn::test
