// `config use` killed with SIGKILL at random moments: whenever it dies, the
// file is the old one or the new one, whole, mode 0600, and the temporary
// files of killed saves do not pile up.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

constexpr int kKills = 200;

std::vector<std::string> tempFiles(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (name != "zarn.yml" && name != ".zarn.yml.lock") names.push_back(name);
    }
    return names;
}

TEST(ConfigKillTest, AKilledUseLeavesTheOldOrTheNewFile) {
    TempHome home;
    TestContext a;
    a.remoteAddr = "127.0.0.1:1";
    a.apiKey = "zk_kill_test_key_0123456789";
    a.contextName = std::string(1, 'a');  // (a literal here trips a false -Wrestrict in g++ 12)
    home.writeConfig(a);
    // A second context on the same key, then both layouts as the program writes them.
    std::string text = *home.readFile(".config/zarn/zarn.yml");
    text.replace(text.find("current-context:"), 0, "    - name: \"b\"\n      key: \"test-key\"\n");
    home.writeFile(".config/zarn/zarn.yml", text, 0600);

    auto use = [&](const std::string& name) { return home.zarnctl({"config", "use", name}); };
    ASSERT_EQ(use("b").run().exitCode, 0);
    const std::string withB = *home.readFile(".config/zarn/zarn.yml");
    RunResult first = use("a").run();
    ASSERT_EQ(first.exitCode, 0) << describe(first);
    const std::string withA = *home.readFile(".config/zarn/zarn.yml");
    ASSERT_NE(withA, withB);

    // Delays spread over a whole run, measured here, so kills land before,
    // during and after the save.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) use(i % 2 ? "a" : "b").run();
    auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / 5;

    std::mt19937 random(20261215);
    std::uniform_int_distribution<long> delay(0, runTime.count() * 3 / 2);
    int killed = 0;
    for (int i = 0; i < kKills; ++i) {
        auto process = use(i % 2 ? "a" : "b").start();
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        process->signal(SIGKILL);
        RunResult result = process->wait();
        if (result.termSignal == SIGKILL) ++killed;

        auto content = home.readFile(".config/zarn/zarn.yml");
        ASSERT_TRUE(content) << "kill " << i;
        ASSERT_TRUE(*content == withA || *content == withB) << "kill " << i << ":\n" << *content;
        ASSERT_EQ(home.fileMode(".config/zarn/zarn.yml"), 0600u) << "kill " << i;
        ASSERT_TRUE(loadConfig(home.configPath()).ok()) << "kill " << i;
    }
    EXPECT_GT(killed, 0) << "no run was killed; the delays (up to " << runTime.count() * 3 / 2 << " us) are too long";

    // One whole save removes what the killed ones left.
    RunResult last = use("a").run();
    ASSERT_EQ(last.exitCode, 0) << describe(last);
    EXPECT_EQ(*home.readFile(".config/zarn/zarn.yml"), withA);
    EXPECT_EQ(tempFiles(home.file(".config/zarn")), std::vector<std::string>{});
    std::cout << killed << " of " << kKills << " runs killed\n";
}

}  // namespace
}  // namespace zarn::test
