// What scripts rely on: every JSON answer ends with a line feed, a failed
// write to standard output is an error, a reader that went away ends the run
// silently with status 141, and texts from outside reach standard error with
// their control characters escaped.
#include <gtest/gtest.h>

#include "e2e/command_cases.h"
#include "org/zarn/compute/v1/project.pb.h"
#include "org/zarn/compute/v1/vm.pb.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

class OutputTest : public CommandTest {
protected:
    // zarnctl ARGS writing into a pipe whose reading end is closed before
    // zarnctl starts; bash adds "status N" for zarnctl's exit status.
    RunResult runIntoClosedPipe(std::vector<std::string> args) {
        const std::string script =
            "fifo=$(mktemp -u) && mkfifo \"$fifo\" || exit 99\n"
            "{ read -r _ < \"$fifo\"; exec \"$0\" \"$@\"; } | { exec 0<&-; echo > \"$fifo\"; }\n"
            "echo \"status ${PIPESTATUS[0]}\" >&2\n"
            "rm -f \"$fifo\"\n";
        std::vector<std::string> words{"-c", script, ZARNCTL_BIN};
        words.insert(words.end(), args.begin(), args.end());
        return Command("/bin/bash", words).home(home.path()).run();
    }

    void replyTwoProjects() {
        v1::ListProjectsResponse projects;
        projects.add_projects()->set_id("p-1");
        projects.add_projects()->set_id("p-2");
        server.reply(rpcName("ProjectService", "ListProjects"), projects);
    }
};

TEST_F(OutputTest, EveryJsonAnswerEndsWithALineFeed) {
    v1::ListVMsResponse list;
    list.add_vms()->set_id("m1");
    server.reply(vmMethod("ListVMs"), list);
    server.reply(vmMethod("ListVMs"), v1::ListVMsResponse());
    v1::GetVMResponse got;
    got.mutable_vm()->set_id("m1");
    server.reply(vmMethod("GetVM"), got);
    replyTwoProjects();

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"--json", "vm", "list"}, "[{\"id\":\"m1\"}]\n"},
        {{"--json", "vm", "list"}, "[]\n"},
        {{"--json", "vm", "get", "m1"}, "{\"id\":\"m1\"}\n"},
        {{"--json", "projects", "list"}, "{\"projects\":[{\"id\":\"p-1\"},{\"id\":\"p-2\"}]}\n"},
        {{"--json", "config", "show"}, "{\"name\":\"test\",\"key\":\"test-key\",\"dataCenter\":\"dc1\","
                                       "\"project\":\"p1\",\"region\":\"context-region\"}\n"},
    };
    for (const auto& c : cases) {
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(OutputTest, AFailedWriteIsAnError) {
    struct Case {
        std::string redirection;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"> /dev/full", {"projects", "list"}, "write error: no space left on device\n"},
        {"> /dev/full", {"version"}, "write error: no space left on device\n"},
        {"> /dev/full", {"config", "current"}, "write error: no space left on device\n"},
        {">&-", {"projects", "list"}, "write error: bad file descriptor\n"},
    };
    replyTwoProjects();
    replyTwoProjects();
    for (const auto& c : cases) {
        RunResult result = runRedirected(c.redirection, c.args);
        EXPECT_EQ(result.exitCode, 1) << c.redirection << " " << c.args.front() << "\n" << describe(result);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(OutputTest, AClosedPipeEndsSilentlyWithStatus141) {
    v1::ListVMsResponse many;
    for (int i = 0; i < 2000; ++i) many.add_vms()->set_id("machine-" + std::to_string(i));
    server.reply(vmMethod("ListVMs"), many);
    replyTwoProjects();
    for (const auto& args : {std::vector<std::string>{"vm", "list"}, {"projects", "list"}, {"version"}}) {
        RunResult result = runIntoClosedPipe(args);
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.err, "status 141\n") << args.front();
    }
}

// Service messages and echoed words cannot clear the screen, retitle the
// terminal or start a line of their own.
TEST_F(OutputTest, TextsFromOutsideAreEscapedOnStandardError) {
    server.fail(vmMethod("GetVM"), grpc::StatusCode::NOT_FOUND, "vm \"x\x1b[2J\x1b]0;title\a\" not found");
    server.fail(vmMethod("GetVM"), grpc::StatusCode::NOT_FOUND, "vm a\nforged: line\r\xc2\x85 not found\tin p1");
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int exitCode;
    };
    const Case cases[] = {
        {{"vm", "get", "x"}, "vm \"x\\x1b[2J\\x1b]0;title\\a\" not found\n", 1},
        {{"vm", "get", "a"}, "vm a\\nforged: line\\r\\u0085 not found\tin p1\n", 1},
        {{"vm", "\x1b[2Jnope"}, "command not found: \\x1b[2Jnope\n", 2},
        {{"vm", "list", "-\x1b]0;t\a"}, "flag provided but not defined: -\\x1b]0;t\\a\n", 2},
    };
    for (const auto& c : cases) {
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
        // Usage texts may follow the first line; the line itself is escaped.
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << describe(result);
        EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
}  // namespace zarn::test
