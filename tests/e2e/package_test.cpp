// The Debian package as a user gets it: built by CPack from the build tree,
// unpacked into a scratch root, its programs run from there.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "support/emulator.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

// The build tree: zarnctl is built in its src folder.
const std::string kBinaryDir = std::filesystem::path(ZARNCTL_BIN).parent_path().parent_path().string();

using namespace std::chrono_literals;

// The shared objects the C library package provides.
const std::set<std::string> kLibcObjects = {"libc.so.6",    "libm.so.6",  "libpthread.so.0",
                                             "libdl.so.2",   "librt.so.1", "ld-linux-x86-64.so.2",
                                             "ld-linux-aarch64.so.1"};

std::vector<std::string> neededLibraries(const std::string& program) {
    RunResult dynamic = Command(located("readelf"), {"-d", program}).run();
    std::vector<std::string> needed;
    std::regex entry(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    for (std::sregex_iterator it(dynamic.out.begin(), dynamic.out.end(), entry), end; it != end; ++it)
        needed.push_back((*it)[1]);
    return needed;
}

TEST(Package, DebianPackageInstallsProgramsPageAndCompletions) {
    if (!installed("dpkg-deb") || !installed("dpkg-shlibdeps") || !installed("readelf"))
        GTEST_SKIP() << "dpkg-dev and binutils are needed to build the package";
    TempHome scratch;
    RunResult packed = Command(located("cpack"), {"-G", "DEB", "-B", scratch.file("out"), "--config",
                                         kBinaryDir + "/CPackConfig.cmake"})
                           .timeout(5min)
                           .run();
    ASSERT_EQ(packed.exitCode, 0) << describe(packed);
    std::string deb;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.file("out")))
        if (entry.path().extension() == ".deb") deb = entry.path().string();
    ASSERT_FALSE(deb.empty()) << packed.out;

    RunResult fields = Command(located("dpkg-deb"), {"-f", deb, "Package", "Depends"}).run();
    ASSERT_EQ(fields.exitCode, 0) << describe(fields);
    EXPECT_NE(fields.out.find("Package: zarnctl"), std::string::npos) << fields.out;
    std::smatch depends;
    if (std::regex_search(fields.out, depends, std::regex("Depends: ([^\n]*)"))) {
        std::string list = depends[1];
        EXPECT_TRUE(std::regex_match(list, std::regex(R"(libc6( \([^)]*\))?)"))) << "Depends: " << list;
    }

    const std::string root = scratch.file("root");
    RunResult unpacked = Command(located("dpkg"), {"-x", deb, root}).run();
    ASSERT_EQ(unpacked.exitCode, 0) << describe(unpacked);
    for (const char* path : {"usr/bin/zarnctl", "usr/bin/zarn-emulator", "usr/share/man/man1/zarnctl.1",
                             "usr/share/bash-completion/completions/zarnctl",
                             "usr/share/zsh/vendor-completions/_zarnctl",
                             "usr/share/fish/vendor_completions.d/zarnctl.fish"})
        EXPECT_TRUE(std::filesystem::exists(root + "/" + path)) << path;
    for (const char* program : {"usr/bin/zarnctl", "usr/bin/zarn-emulator"})
        for (const auto& library : neededLibraries(root + "/" + program))
            EXPECT_TRUE(kLibcObjects.count(library)) << program << " needs " << library;

    const std::string zarnctl = root + "/usr/bin/zarnctl";
    TempHome home;
    RunResult version = Command(zarnctl, {"version"}).home(home.path()).run();
    EXPECT_EQ(version.exitCode, 0) << describe(version);
    EXPECT_EQ(version.out.rfind("zarnctl version ", 0), 0u) << version.out;

    Emulator emulator;
    ASSERT_TRUE(emulator.started()) << emulator.describeStart();
    TestContext context = emulator.context();
    context.billingAccount = "ba-demo";
    home.writeConfig(context);
    RunResult created = Command(zarnctl, {"-json", "projects", "create", "packaged"}).home(home.path()).run();
    EXPECT_EQ(created.exitCode, 0) << describe(created);
    RunResult listed = Command(zarnctl, {"-json", "projects", "list"}).home(home.path()).run();
    EXPECT_EQ(listed.exitCode, 0) << describe(listed);
    EXPECT_NE(listed.out.find("\"packaged\""), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace zarn::test
