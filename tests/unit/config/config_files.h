// The fixture of the configuration file tests: a temporary directory of
// their own, and a configuration that fills every field.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/temp_directory.h"

namespace zarn {

namespace fs = std::filesystem;

// Puts exact bytes on disk, runs them through loadConfig and looks at what a save left behind. A
// test writes text or saves a Config under path, then checks the result with read, mode and
// entries; loaded joins writing and loading in one call. The free functions work as a pair around
// a round trip: fullConfig builds the sample, and expectSame compares the copy that comes back.
class ConfigFiles : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return temp_.file(name); }

    // The stream is a temporary, so the file is flushed and closed when the statement ends and the
    // next load sees all of it. Binary mode keeps line ends as given; an existing file is
    // replaced.
    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as empty text, the same as an empty file.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // status follows symbolic links, so for a link this is the mode of its target.
    static unsigned mode(const std::string& path) { return static_cast<unsigned>(fs::status(path).permissions()) & 0777; }

    // Names in the directory, to see that no temporary file is left behind
    // (the writers' lock files stay, by design, and are left out).
    std::vector<std::string> entries(const std::string& directory) const {
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(directory)) {
            std::u8string name = entry.path().filename().u8string();
            if (name.starts_with(u8".") && name.ends_with(u8".lock")) continue;
            names.emplace_back(name.begin(), name.end());
        }
        // The directory iterator promises no order; sorting lets tests compare with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A text that fails to load marks the test as failed but lets it run on with an empty Config.
    Config loaded(const std::string& text) {
        write(path("in.yml"), text);
        auto config = loadConfig(path("in.yml"));
        EXPECT_TRUE(config.ok()) << config.error().text();
        return config.ok() ? *config : Config{};
    }

    // Must stay declared before dir_, which is initialised from it.
    test::TempDirectory temp_{"zarn-config"};
    const std::string dir_ = temp_.path();
};

inline Config fullConfig() {
    Config config;
    config.keys = {
        {"secret-1", false, "first", "", {}},
        {"123", true, "second", "127.0.0.1:9000", {}},
    };
    config.configVersion = "v0";
    config.contexts = {
        {"prod", "first", "ba-1", "dc-1", "p-1", "r-1", {}},
        {"dev", "second", "", "", "", "", {}},
    };
    config.currentContext = "prod";
    config.output.format = "json";
    return config;
}

// The size checks leave only this function, before an index could run past the shorter list. Keys
// the program does not know are not compared.
inline void expectSame(const Config& a, const Config& b) {
    ASSERT_EQ(a.keys.size(), b.keys.size());
    for (std::size_t i = 0; i < a.keys.size(); ++i) {
        EXPECT_EQ(a.keys[i].apiKey, b.keys[i].apiKey);
        EXPECT_EQ(a.keys[i].disableTls, b.keys[i].disableTls);
        EXPECT_EQ(a.keys[i].name, b.keys[i].name);
        EXPECT_EQ(a.keys[i].remoteAddr, b.keys[i].remoteAddr);
    }
    EXPECT_EQ(a.configVersion, b.configVersion);
    ASSERT_EQ(a.contexts.size(), b.contexts.size());
    for (std::size_t i = 0; i < a.contexts.size(); ++i) {
        EXPECT_EQ(a.contexts[i].name, b.contexts[i].name);
        EXPECT_EQ(a.contexts[i].key, b.contexts[i].key);
        EXPECT_EQ(a.contexts[i].billingAccountId, b.contexts[i].billingAccountId);
        EXPECT_EQ(a.contexts[i].dataCenterId, b.contexts[i].dataCenterId);
        EXPECT_EQ(a.contexts[i].projectId, b.contexts[i].projectId);
        EXPECT_EQ(a.contexts[i].regionId, b.contexts[i].regionId);
    }
    EXPECT_EQ(a.currentContext, b.currentContext);
    EXPECT_EQ(a.output.format, b.output.format);
}

}  // namespace zarn
