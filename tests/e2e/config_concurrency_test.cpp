// Runs that change the configuration file at the same time: 20 writers, each
// making 20 changes one after another (`config set` and `config delete` on
// contexts of their own) while 20 `init` runs add their contexts. Every change
// that a run acknowledged (exit 0) is in the file at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "org/zarn/compute/v1/apikey.pb.h"
#include "org/zarn/compute/v1/auth.pb.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

constexpr int kWriters = 20;
constexpr int kChanges = 20;

// "<letter><writer>-<change>", built by appending (a literal in front trips a
// false -Wrestrict in g++ 12).
std::string label(char letter, int writer, int change = -1) {
    std::string text(1, letter);
    text += std::to_string(writer);
    if (change >= 0) {
        text += '-';
        text += std::to_string(change);
    }
    return text;
}
std::string setName(int writer, int change) { return label('s', writer, change); }
std::string deleteName(int writer, int change) { return label('d', writer, change); }
std::string projectOf(int writer, int change) { return label('p', writer, change); }

// One key, the current context "main" and a context for every change.
std::string startingFile() {
    std::string text = "keys:\n    - key: concurrency-test-key\n      name: k\nconfigVersion: v0\ncontexts:\n";
    auto context = [&](const std::string& name) { text += "    - name: " + name + "\n      key: k\n"; };
    context("main");
    for (int w = 0; w < kWriters; ++w) {
        for (int c = 0; c < kChanges; ++c) {
            context(setName(w, c));
            context(deleteName(w, c));
        }
    }
    return text + "current-context: main\n";
}

TEST(ConfigConcurrency, ParallelRunsLoseNoAcknowledgedChange) {
    TempHome home;
    registerSecret("concurrency-test-key");
    registerSecret("init-test-key");
    home.writeFile(".config/zarn/zarn.yml", startingFile(), 0600);
    RecordingServer server;
    for (int i = 0; i < kWriters; ++i) {
        v1::ApiKey key;
        key.set_id(label('a', i));
        server.reply(rpcName("ApiKeyService", "VerifyApiKey"), key);
        server.reply(rpcName("AuthService", "Get"), v1::Profile());
    }

    // What each writer was told: a failed run is reported, not counted.
    std::vector<std::vector<std::string>> failures(2 * kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int c = 0; c < kChanges; ++c) {
                RunResult result =
                    c % 2 == 0 ? home.zarnctl({"-context", setName(w, c), "config", "set", "project", projectOf(w, c)})
                                     .run()
                               : home.zarnctl({"config", "delete", deleteName(w, c)}).run();
                if (result.exitCode != 0) failures[w].push_back(describe(result));
            }
        });
        writers.emplace_back([&, w] {
            RunResult result = home.zarnctl({"init", "-with-token", "-remote-addr", server.address(), "-disable-tls",
                                             "-name", label('i', w)})
                                   .stdinText("init-test-key\n")
                                   .run();
            if (result.exitCode != 0) failures[kWriters + w].push_back(describe(result));
        });
    }
    for (auto& writer : writers) writer.join();
    for (const auto& failed : failures) {
        for (const auto& failure : failed) ADD_FAILURE() << failure;
    }

    auto config = loadConfig(home.configPath());
    ASSERT_TRUE(config.ok()) << config.error().text();
    std::set<std::string> names;
    for (const auto& context : config->contexts) names.insert(context.name);
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_TRUE(names.count(label('i', w))) << "init context i" << w << " is missing";
        for (int c = 0; c < kChanges; ++c) {
            if (c % 2 == 1) {
                EXPECT_FALSE(names.count(deleteName(w, c))) << "context " << deleteName(w, c) << " is back";
                continue;
            }
            auto context = config->getContext(setName(w, c));
            ASSERT_TRUE(context.ok()) << context.error().text();
            EXPECT_EQ(context->projectId, projectOf(w, c)) << "context " << setName(w, c);
        }
    }
    EXPECT_EQ(home.fileMode(".config/zarn/.zarn.yml.lock"), 0600u);
}

}  // namespace
}  // namespace zarn::test
