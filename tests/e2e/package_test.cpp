// The Debian package as a user gets it: built by CPack from the build tree,
// unpacked into a scratch root, its programs run from there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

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

// Runs readelf -d on the program and takes the name between the brackets of each NEEDED entry, so
// "(NEEDED) Shared library: [libc.so.6]" yields "libc.so.6". These are the direct dependencies
// only; what those libraries need in turn is not listed.
std::vector<std::string> neededLibraries(const std::string& program) {
    RunResult dynamic = Command(located("readelf"), {"-d", program}).run();
    std::vector<std::string> needed;
    std::regex entry(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    // The iterator keeps pointers to both the text and the regex, so dynamic.out and entry have to
    // stay alive and unchanged until the loop ends.
    for (std::sregex_iterator it(dynamic.out.begin(), dynamic.out.end(), entry), end; it != end; ++it)
        needed.push_back((*it)[1]);
    return needed;
}

// Packs the build tree into `directory` with the given SOURCE_DATE_EPOCH; the
// path of the .deb, or "" after a failure reported to the test.
std::string buildPackage(const std::string& directory, const std::string& epoch = "") {
    // The configuration comes from the build tree, while -B sends the result to the caller's
    // folder. Give each call a folder of its own, since the search below returns whichever .deb it
    // meets first.
    Command cpack(located("cpack"), {"-G", "DEB", "-B", directory, "--config", kBinaryDir + "/CPackConfig.cmake"});
    if (!epoch.empty()) cpack.env("SOURCE_DATE_EPOCH", epoch);
    RunResult packed = cpack.timeout(5min).run();
    EXPECT_EQ(packed.exitCode, 0) << describe(packed);
    // EXPECT_EQ records the failure but goes on, and the ASSERT macros cannot be used in a
    // function that returns a value, hence the explicit return. Callers stop on the empty path.
    if (packed.exitCode != 0) return "";
    // The iterator does not descend into subfolders, so a .deb left in a working folder of cpack
    // would not be picked up.
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.path().extension() == ".deb") return entry.path().string();
    ADD_FAILURE() << "no .deb in " << directory << ": " << packed.out;
    return "";
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool canBuildPackages() { return installed("dpkg-deb") && installed("dpkg-shlibdeps") && installed("readelf"); }

TEST(Package, DebianPackageInstallsProgramsPageAndCompletions) {
    if (!canBuildPackages()) GTEST_SKIP() << "dpkg-dev and binutils are needed to build the package";
    TempHome scratch;
    std::string deb = buildPackage(scratch.file("out"));
    ASSERT_FALSE(deb.empty());

    // Asked for several fields, dpkg-deb prints each as "Name: value"; asked for a single one it
    // prints the bare value, and the searches below would find nothing.
    RunResult fields = Command(located("dpkg-deb"), {"-f", deb, "Package", "Depends", "Recommends"}).run();
    ASSERT_EQ(fields.exitCode, 0) << describe(fields);
    EXPECT_NE(fields.out.find("Package: zarnctl"), std::string::npos) << fields.out;
    // The line feed in the pattern pins the end of the list, so a further recommended package
    // fails the check.
    EXPECT_NE(fields.out.find("Recommends: bash-completion, openssh-client\n"), std::string::npos) << fields.out;
    std::smatch depends;
    // A package without a Depends line passes. With one, the whole list must be libc6 and an
    // optional version: "libc6 (>= 2.38)" matches, "libc6 (>= 2.38), libstdc++6" does not.
    if (std::regex_search(fields.out, depends, std::regex("Depends: ([^\n]*)"))) {
        std::string list = depends[1];
        EXPECT_TRUE(std::regex_match(list, std::regex(R"(libc6( \([^)]*\))?)"))) << "Depends: " << list;
    }

    const std::string root = scratch.file("root");
    // -x only extracts the files: nothing is registered with dpkg and no maintainer script runs,
    // so the test needs no root rights.
    RunResult unpacked = Command(located("dpkg"), {"-x", deb, root}).run();
    ASSERT_EQ(unpacked.exitCode, 0) << describe(unpacked);
    for (const char* path : {"usr/bin/zarnctl", "usr/bin/zarn-emulator", "usr/share/man/man1/zarnctl.1.gz",
                             "usr/share/man/man1/zarn-emulator.1.gz", "usr/share/doc/zarnctl/copyright",
                             "usr/share/doc/zarnctl/changelog.gz", "usr/share/lintian/overrides/zarnctl",
                             "usr/share/bash-completion/completions/zarnctl",
                             "usr/share/zsh/vendor-completions/_zarnctl",
                             "usr/share/fish/vendor_completions.d/zarnctl.fish"})
        EXPECT_TRUE(std::filesystem::exists(root + "/" + path)) << path;
    // Checks the binaries themselves, independently of the Depends field: a program linked
    // dynamically to libstdc++.so.6 fails here, as that name is not in kLibcObjects.
    for (const char* program : {"usr/bin/zarnctl", "usr/bin/zarn-emulator"})
        for (const auto& library : neededLibraries(root + "/" + program))
            EXPECT_TRUE(kLibcObjects.count(library)) << program << " needs " << library;

    const std::string zarnctl = root + "/usr/bin/zarnctl";
    TempHome home;
    RunResult version = Command(zarnctl, {"version"}).home(home.path()).run();
    EXPECT_EQ(version.exitCode, 0) << describe(version);
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(version.out.rfind("zarnctl version ", 0), 0u) << version.out;

    Emulator emulator;
    ASSERT_TRUE(emulator.started()) << emulator.describeStart();
    TestContext context = emulator.context();
    // The context is a local value that writeConfig turns into the configuration, so the billing
    // account has to be set before that call.
    context.billingAccount = "ba-demo";
    home.writeConfig(context);
    RunResult created = Command(zarnctl, {"-json", "projects", "create", "packaged"}).home(home.path()).run();
    EXPECT_EQ(created.exitCode, 0) << describe(created);
    // A separate process lists the projects, so the new one must have outlived the create command.
    // The quotes in the search below keep a longer name such as "packaged-2" from matching.
    RunResult listed = Command(zarnctl, {"-json", "projects", "list"}).home(home.path()).run();
    EXPECT_EQ(listed.exitCode, 0) << describe(listed);
    EXPECT_NE(listed.out.find("\"packaged\""), std::string::npos) << listed.out;
}

// The checks Debian runs on a package: no error and no warning, save the
// overridden ones, whose reasons the package carries.
TEST(Package, PassesLintian) {
    if (!canBuildPackages() || !installed("lintian")) GTEST_SKIP() << "dpkg-dev and lintian are needed";
    TempHome scratch;
    std::string deb = buildPackage(scratch.file("out"));
    ASSERT_FALSE(deb.empty());
    // --fail-on turns errors and warnings into a failing exit status, and lifting the display
    // limit keeps repeated tags in the output for the test's message. HOME points to the scratch
    // folder so that a lintian configuration in the user's own home does not change the outcome.
    RunResult checked = Command(located("lintian"), {"--fail-on", "error,warning", "--no-tag-display-limit", deb})
                            .env("HOME", scratch.path())
                            .timeout(5min)
                            .run();
    EXPECT_EQ(checked.exitCode, 0) << describe(checked);
    EXPECT_EQ(checked.out.find("W: "), std::string::npos) << checked.out;
    EXPECT_EQ(checked.out.find("E: "), std::string::npos) << checked.out;
}

// Two packings of one build, its files written again in between as a second
// build writes them, give the same bytes: every date in the package is
// SOURCE_DATE_EPOCH.
TEST(Package, SameSourceDateGivesTheSameBytes) {
    if (!canBuildPackages()) GTEST_SKIP() << "dpkg-dev and binutils are needed to build the package";
    TempHome scratch;
    const std::string epoch = "1765821600";
    std::string first = buildPackage(scratch.file("first"), epoch);
    ASSERT_FALSE(first.empty());
    for (const char* built : {"src/zarnctl", "emulator/zarn-emulator", "share/man/man1/zarnctl.1.gz",
                              "share/doc/zarnctl/changelog.gz"}) {
        // This touches the files in the real build tree, not copies; only their times change.
        // Files that were not built are passed over, because last_write_time throws on a missing
        // path.
        std::filesystem::path path = kBinaryDir + "/" + built;
        if (std::filesystem::exists(path))
            std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now());
    }
    std::this_thread::sleep_for(1100ms);  // a second apart, so a clock's date would differ
    // A second folder keeps the first package for the comparison, and also shows that the output
    // path does not get into the package.
    std::string second = buildPackage(scratch.file("second"), epoch);
    ASSERT_FALSE(second.empty());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary packages on a
    // mismatch.
    EXPECT_TRUE(fileBytes(first) == fileBytes(second)) << first << " and " << second << " differ";
}

}  // namespace
}  // namespace zarn::test
