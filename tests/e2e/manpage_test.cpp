// The manual page that the build writes from the program: clean for the man
// page checkers, and naming every group and command the program answers to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/process.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

// The build tree: zarnctl is built in its src folder.
const std::string kBinaryDir = std::filesystem::path(ZARNCTL_BIN).parent_path().parent_path().string();

const std::string kBuiltPage = kBinaryDir + "/share/man/man1/zarnctl.1";

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The page without its title line, which carries the day it was made.
std::string body(const std::string& page) { return page.substr(page.find('\n') + 1); }

TEST(ManPage, TheBuiltPageIsWhatTheProgramWrites) {
    TempHome home;
    RunResult written = home.zarnctl({"__man"}).run();
    ASSERT_EQ(written.exitCode, 0) << describe(written);
    EXPECT_EQ(written.err, "");
    std::string built = readFile(kBuiltPage);
    ASSERT_FALSE(built.empty()) << kBuiltPage;
    EXPECT_EQ(body(written.out), body(built));
    EXPECT_EQ(built.rfind(".TH ZARNCTL 1 ", 0), 0u);
}

TEST(ManPage, CheckersFindNothingToWarnAbout) {
    if (!installed("mandoc") && !installed("groff")) GTEST_SKIP() << "neither mandoc nor groff is installed";
    if (installed("mandoc")) {
        RunResult lint = Command(located("mandoc"), {"-T", "lint", "-W", "warning", kBuiltPage}).run();
        EXPECT_EQ(lint.exitCode, 0) << describe(lint);
        EXPECT_EQ(lint.out + lint.err, "");
    }
    if (installed("groff")) {
        RunResult strict = Command(located("groff"), {"-ww", "-man", "-z", kBuiltPage}).run();
        EXPECT_EQ(strict.exitCode, 0) << describe(strict);
        EXPECT_EQ(strict.err, "");
    }
    if (installed("man")) {
        RunResult shown = Command(located("man"), {"-l", kBuiltPage}).env("MANPAGER", "cat").env("MANWIDTH", "80").run();
        EXPECT_EQ(shown.exitCode, 0) << describe(shown);
        EXPECT_NE(shown.out.find("EXIT STATUS"), std::string::npos);
    }
}

TEST(ManPage, NamesEveryGroupOfTheUsageAndTheRestOfTheEssentials) {
    TempHome home;
    std::string page = readFile(kBuiltPage);
    // The groups, from the program's own usage text.
    RunResult usage = home.zarnctl({}).run();
    std::regex groupLine("\n  ([a-z-]+)\t");
    int groups = 0;
    for (std::sregex_iterator it(usage.err.begin(), usage.err.end(), groupLine), end; it != end; ++it, ++groups) {
        std::string word = (*it)[1];
        std::string escaped = std::regex_replace(word, std::regex("-"), "\\-");
        EXPECT_NE(page.find(".SS " + word), std::string::npos) << word;
        EXPECT_NE(page.find("zarnctl " + escaped), std::string::npos) << word;
    }
    EXPECT_EQ(groups, 13) << usage.err;

    for (const char* text :
         {"\\fBzarnctl virtual\\-machines create\\fR", "\\fB\\-wait\\fR", "\\fB\\-timeout\\fR \\fIduration\\fR",
          "\\fBzarnctl networks create\\fR", "\\fB\\-instance\\-size\\fR", "\\fBzarnctl config use\\fR",
          "ZARNCTL_API_KEY", "ZARNCTL_REMOTE_ADDR", "ZARNCTL_DISABLE_TLS", "ZARNCTL_CONFIG", "ZARNCTL_CONTEXT",
          "ZARNCTL_JSON", "SSL_CERT_FILE", "SSL_CERT_DIR", "NO_COLOR", "~/.config/zarn/zarn.yml", ".SH EXIT STATUS",
          ".B 130", ".B 141", ".B 143", ".SH EXAMPLES", ".SH SYNOPSIS", "\\fB\\-config\\fR \\fIstring\\fR",
          // where options may stand, and the set-up without questions
          "Options may stand anywhere after the command word", "\\fB\\-\\-\\fR ends the options",
          "\\fBzarnctl config list\\fR", "\\fBzarnctl config set\\fR \\fIKEY\\fR \\fIVALUE\\fR",
          "\\fBzarnctl config delete\\fR", ".SH INIT OPTIONS", "\\fB\\-with\\-token\\fR"})
        EXPECT_NE(page.find(text), std::string::npos) << text;
    // The build's home directory is not part of the page.
    EXPECT_EQ(page.find(kBinaryDir), std::string::npos);
}

}  // namespace
}  // namespace zarn::test
