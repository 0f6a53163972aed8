// The key command runner on real programs: the first line of what they print,
// their words passed as they are, the time limit, the cancel check and the
// ways a program can fail.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_program.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

Result<std::string> run(const std::vector<std::string>& words, std::chrono::milliseconds limit = 5s) {
    return firstOutputLine(words, limit, [] { return false; });
}

TEST(ChildProgram, TheFirstLineWithoutItsLineEnd) {
    struct Case {
        std::string script;
        std::string line;
    };
    const Case cases[] = {
        {"printf 'key-1\\nkey-2\\n'", "key-1"},
        {"printf 'key-1\\r\\n'", "key-1"},
        {"printf 'no line end'", "no line end"},
        {"printf ' blanks kept \\r\\r\\n'", " blanks kept \r"},
        {"printf '\\nafter a blank line\\n'", ""},
        // Standard input is empty when ours is no terminal.
        {"cat; echo read-nothing", "read-nothing"},
        // A long output is read to its end, and what is kept is bounded.
        {"head -c 1000000 /dev/zero | tr '\\0' x; echo", std::string(kMaxProgramOutput, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        auto line = run({"sh", "-c", c.script});
        ASSERT_TRUE(line.ok()) << line.error().text();
        EXPECT_EQ(*line, c.line);
    }
    // Words reach the program as they are: no shell sees them.
    auto verbatim = run({"printf", "%s|%s", "$HOME *", "'a b'"});
    ASSERT_TRUE(verbatim.ok()) << verbatim.error().text();
    EXPECT_EQ(*verbatim, "$HOME *|'a b'");
}

TEST(ChildProgram, FailuresNameTheProgramAndTheCause) {
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    const Case cases[] = {
        {{"sh", "-c", "echo half; exit 4"}, "\"sh\" exited with status 4"},
        {{"sh", "-c", "kill -TERM $$"}, "\"sh\" was ended by signal 15"},
        {{"/nonexistent/program"}, "could not run \"/nonexistent/program\": No such file or directory"},
        {{"no-such-program-on-the-path"}, "could not run \"no-such-program-on-the-path\": No such file or directory"},
        {{""}, "no program given"},
        {{}, "no program given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto line = run(c.words);
        ASSERT_FALSE(line.ok());
        EXPECT_EQ(line.error().text(), c.error);
    }
}

TEST(ChildProgram, TheLimitAndTheCancelCheckEndTheProgram) {
    auto started = std::chrono::steady_clock::now();
    auto late = run({"sleep", "30"}, 300ms);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().text(), "\"sleep\" did not finish within 300ms");
    // A program that closed its output but does not end is ended too.
    auto lingering = run({"sh", "-c", "exec sleep 30 >&-"}, 300ms);
    ASSERT_FALSE(lingering.ok());
    EXPECT_EQ(lingering.error().text(), "\"sh\" did not finish within 300ms");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    std::atomic<bool> cancelled{false};
    std::thread cancel([&] {
        std::this_thread::sleep_for(200ms);
        cancelled = true;
    });
    auto interrupted = firstOutputLine({"sleep", "30"}, 20s, [&] { return cancelled.load(); });
    cancel.join();
    ASSERT_FALSE(interrupted.ok());
    EXPECT_EQ(interrupted.error().text(), "\"sleep\" was interrupted");
    EXPECT_EQ(interrupted.error().kind(), ErrorKind::Interrupted);
}

}  // namespace
}  // namespace zarn
