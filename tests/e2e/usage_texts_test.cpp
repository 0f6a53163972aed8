// Every usage text, byte for byte: the global usage, each group's and each
// command's (listed or not), and the help of the words answered before the
// configuration is read. The recorded texts live in golden/usage.txt, one
// section per command line:
//
//     == vm create -h
//     <standard output, with the home directory written as $HOME>
//
// A usage text that changes on purpose is recorded again with
// ZARN_UPDATE_GOLDEN=1 and the difference reviewed like any other change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/process.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

const std::string kGoldenPath = std::string(ZARN_SOURCE_DIR) + "/tests/e2e/golden/usage.txt";

struct Section {
    std::string line;  // the words after "zarnctl", as typed
    std::string out;
};

std::vector<Section> readGolden() {
    std::ifstream in(kGoldenPath);
    std::vector<Section> sections;
    std::string text;
    while (std::getline(in, text)) {
        if (text.starts_with("== ")) {
            sections.push_back({text.substr(3), ""});
        } else if (!sections.empty()) {
            sections.back().out += text + "\n";
        }
    }
    return sections;
}

std::vector<std::string> splitWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

TEST(UsageTexts, EveryUsageTextIsAsRecorded) {
    TempHome home;
    // Context values show as the defaults of the options that take them.
    TestContext context;
    context.remoteAddr = "127.0.0.1:1";
    context.project = "demo-project";
    context.dataCenter = "dc-one";
    context.billingAccount = "ba-one";
    context.region = "eu-one";
    home.writeConfig(context);

    std::vector<Section> sections = readGolden();
    ASSERT_FALSE(sections.empty()) << "no sections in " << kGoldenPath;
    const bool update = std::getenv("ZARN_UPDATE_GOLDEN") != nullptr;
    std::string recorded;
    for (const auto& section : sections) {
        SCOPED_TRACE(section.line);
        RunResult result = home.zarnctl(splitWords(section.line)).run();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.err, "");
        std::string out = result.out;
        replaceAll(out, home.path(), "$HOME");
        if (!out.empty() && out.back() != '\n') out += "\n";  // sections are whole lines
        if (!update) {
            EXPECT_EQ(out, section.out);
        }
        recorded += "== " + section.line + "\n" + out;
    }
    if (update) std::ofstream(kGoldenPath) << recorded;
}

}  // namespace
}  // namespace zarn::test
