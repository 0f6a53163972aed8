// The README's "Scripts and CI" recipe, run as the README gives it: each of its
// command blocks is a bash script (with KEY and ADDR as a job's secrets would
// give them) in an empty home, against the emulator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "config/config.h"
#include "support/emulator.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

// The indented blocks of the README section with this heading, in order.
std::vector<std::string> readmeBlocks(const std::string& heading, const std::string& readme = "README.md") {
    std::ifstream in(std::string(ZARN_SOURCE_DIR) + "/" + readme);
    std::vector<std::string> blocks;
    bool inSection = false;
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#")) {
            if (inSection) break;
            inSection = line == heading;
            continue;
        }
        if (!inSection) continue;
        if (line.starts_with("    ")) {
            if (!inBlock) blocks.emplace_back();
            inBlock = true;
            blocks.back() += line.substr(4) + "\n";
        } else if (!line.empty()) {
            inBlock = false;
        }
    }
    return blocks;
}

RunResult runScript(const TempHome& home, const Emulator& emulator, const std::string& script) {
    const std::string bin = std::filesystem::path(ZARNCTL_BIN).parent_path().string();
    return Command(located("bash"), {"-c", "set -eo pipefail\n" + script})
        .home(home.path())
        .env("PATH", bin + ":/usr/bin:/bin")
        .env("KEY", emulator.apiKey())
        .env("ADDR", emulator.address())
        .timeout(std::chrono::seconds(60))
        .run();
}

TEST(ReadmeRecipe, ScriptsAndCiWorkAsWritten) {
    const auto blocks = readmeBlocks("### Scripts and CI");
    ASSERT_EQ(blocks.size(), 2u) << "the README's recipe has changed shape";
    Emulator emulator;
    ASSERT_TRUE(emulator.started()) << emulator.describeStart();
    TempHome home;

    // The key in the environment, no configuration file, -jq for what a script reads.
    RunResult ci = runScript(home, emulator, blocks[0]);
    EXPECT_EQ(ci.exitCode, 0) << blocks[0] << describe(ci);
    EXPECT_NE(ci.out.find("\n[]\n0\nexit status 1\n"), std::string::npos) << ci.out;
    EXPECT_FALSE(home.exists(".config/zarn/zarn.yml"));

    // A persistent set-up without questions.
    RunResult setup = runScript(home, emulator, blocks[1]);
    EXPECT_EQ(setup.exitCode, 0) << blocks[1] << describe(setup);
    EXPECT_NE(setup.out.find("\"name\":\"ci\""), std::string::npos) << setup.out;
    EXPECT_NE(setup.out.find("ci-shop"), std::string::npos) << setup.out;
    EXPECT_EQ(home.fileMode(".config/zarn/zarn.yml"), 0600u);
    auto config = loadConfig(home.configPath());
    ASSERT_TRUE(config.ok()) << config.error().text();
    EXPECT_EQ(config->currentContext, "ci");
    ASSERT_EQ(config->contexts.size(), 1u);
    EXPECT_EQ(config->contexts[0].projectId, "ci-shop");
    EXPECT_EQ(config->contexts[0].regionId, "eu-1");
    ASSERT_EQ(config->keys.size(), 1u);
    EXPECT_EQ(config->keys[0].apiKey, emulator.apiKey());
}

// The emulator's README rehearses a script against throttling: its script
// starts an emulator of its own and prints what the next block shows (the
// request ID aside, which is new on every run).
TEST(ReadmeRecipe, TheEmulatorsRehearsalAgainstThrottlingWorksAsWritten) {
    const auto blocks = readmeBlocks("### Rehearsing a script against throttling", "emulator/README.md");
    ASSERT_EQ(blocks.size(), 2u) << "the emulator README's rehearsal has changed shape";
    TempHome home;
    const std::string bin = std::filesystem::path(ZARNCTL_BIN).parent_path().string();
    const std::string emulatorBin = std::filesystem::path(ZARN_EMULATOR_BIN).parent_path().string();
    RunResult result = Command(located("bash"), {"-c", "set -eo pipefail\ncd \"$HOME\"\n" + blocks[0]})
                           .home(home.path())
                           .env("PATH", bin + ":" + emulatorBin + ":/usr/bin:/bin")
                           .timeout(std::chrono::seconds(60))
                           .run();
    ASSERT_EQ(result.exitCode, 0) << blocks[0] << describe(result);
    const std::regex id("\"requestId\":\"[0-9a-f-]{36}\"");
    const std::string shown = std::regex_replace(result.out + result.err, id, "\"requestId\":\"ID\"");
    std::istringstream expected(std::regex_replace(blocks[1], id, "\"requestId\":\"ID\""));
    for (std::string line; std::getline(expected, line);)
        EXPECT_NE(shown.find(line + "\n"), std::string::npos) << line << "\n" << describe(result);
    // The ID of the failed creation is the one the emulator logged for it.
    std::smatch quoted;
    ASSERT_TRUE(std::regex_search(result.err, quoted, std::regex("\"requestId\":\"([0-9a-f-]{36})\"")));
    auto log = home.readFile("calls.log");
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("ProjectService/CreateProject 14 "), std::string::npos) << *log;
    EXPECT_NE(log->find(" " + quoted[1].str() + "\n"), std::string::npos) << *log;
}

}  // namespace
}  // namespace zarn::test
