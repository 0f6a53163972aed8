// The version line: a development build from a git checkout names the
// checkout's commit and that commit's date; the script that makes the line
// falls back to "unknown" outside a checkout and follows SOURCE_DATE_EPOCH.
#include <gtest/gtest.h>

#include <regex>

#include "support/process.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

// Runs git on the source tree; "" when it fails (no git, not a checkout).
std::string gitOutput(std::vector<std::string> args) {
    if (!installed("git")) return "";
    std::vector<std::string> words = {"-C", ZARN_SOURCE_DIR};
    words.insert(words.end(), args.begin(), args.end());
    RunResult result = Command(located("git"), words).env("TZ", "UTC").run();
    if (result.exitCode != 0) return "";
    while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result.out;
}

TEST(Version, DevelopmentBuildNamesTheCheckoutsCommitAndItsDate) {
    std::string head = gitOutput({"rev-parse", "HEAD"});
    if (head.empty()) GTEST_SKIP() << "the source tree is not a git checkout";
    TempHome home;
    RunResult version = home.zarnctl({"version"}).run();
    ASSERT_EQ(version.exitCode, 0) << describe(version);
    std::smatch fields;
    ASSERT_TRUE(std::regex_match(version.out, fields,
                                 std::regex(R"(zarnctl version (\S+), commit ([0-9a-f]{7,40}), built at )"
                                            R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)\n)")))
        << version.out;
    if (fields[1] != "dev") GTEST_SKIP() << "a release build: " << version.out;
    EXPECT_EQ(head.rfind(fields[2].str(), 0), 0u) << "HEAD is " << head << ": " << version.out;
    EXPECT_EQ(fields[3].str(),
              gitOutput({"log", "-1", "--format=%cd", "--date=format-local:%Y-%m-%dT%H:%M:%SZ", "HEAD"}));
}

// The fields the build script writes for a tree, given the environment.
std::string buildInfoFor(const TempHome& scratch, const std::string& sourceDir, const std::string& epoch) {
    scratch.writeFile("in.cpp", "@ZARNCTL_VERSION@|@ZARNCTL_COMMIT@|@ZARNCTL_DATE@\n");
    Command script(located("cmake"), {"-DTEMPLATE=" + scratch.file("in.cpp"), "-DOUTPUT=" + scratch.file("out.cpp"),
                                      "-DSOURCE_DIR=" + sourceDir, "-DZARNCTL_VERSION=dev", "-DZARNCTL_COMMIT=",
                                      "-DZARNCTL_DATE=", "-P", std::string(ZARN_SOURCE_DIR) + "/cmake/BuildInfo.cmake"});
    script.env("HOME", scratch.path()).env("GIT_CEILING_DIRECTORIES", scratch.path());
    if (!epoch.empty()) script.env("SOURCE_DATE_EPOCH", epoch);
    RunResult result = script.run();
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    return scratch.readFile("out.cpp").value_or("");
}

TEST(Version, BuildScriptOutsideACheckoutAndWithSourceDateEpoch) {
    if (!installed("cmake")) GTEST_SKIP() << "cmake is needed";
    TempHome scratch;
    const std::string plainTree = scratch.file("tree");
    scratch.writeFile("tree/README", "not a checkout\n");
    EXPECT_EQ(buildInfoFor(scratch, plainTree, ""), "dev|unknown|unknown\n");
    EXPECT_EQ(buildInfoFor(scratch, plainTree, "1765821600"), "dev|unknown|2025-12-15T18:00:00Z\n");
    if (!gitOutput({"rev-parse", "HEAD"}).empty()) {
        std::string line = buildInfoFor(scratch, ZARN_SOURCE_DIR, "1765821600");
        EXPECT_EQ(line, "dev|" + gitOutput({"rev-parse", "--short=7", "HEAD"}) + "|2025-12-15T18:00:00Z\n");
    }
}

}  // namespace
}  // namespace zarn::test
