// Finding the program to hand the run to, as a shell finds it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/program.h"
#include "support/scoped_environment.h"
#include "support/temp_directory.h"

namespace zarn {
namespace {

// Lays out an executable file, a plain file and a subdirectory, points PATH at them and checks
// what findProgram returns. A bare name is looked up in the PATH entries, while a name with a
// slash is tried as it stands, so the same plain file is "not found" in one case and "permission
// denied" in the other.
TEST(FindProgram, ByPathOrOnThePathAndSaysWhyNot) {
    test::TempDirectory dir("zarn-program");
    const std::string bin = dir.file("bin");
    ::mkdir(bin.c_str(), 0755);
    ::mkdir(dir.file("bin/sub").c_str(), 0755);
    std::ofstream(bin + "/tool") << "#!/bin/sh\n";
    ::chmod((bin + "/tool").c_str(), 0755);
    std::ofstream(bin + "/plain") << "not a program\n";
    ScopedEnvironment environment;
    // The first entry does not exist and the second is empty; the search has to go on past both to
    // reach bin.
    environment.set("PATH", dir.file("nowhere") + "::" + bin);

    EXPECT_EQ(findProgram("tool").value(), bin + "/tool");
    EXPECT_EQ(findProgram(bin + "/tool").value(), bin + "/tool");
    const struct {
        std::string name;
        std::string error;
    } refused[] = {
        {"ssh", "ssh: not found on the PATH"},
        {"plain", "plain: not found on the PATH"},  // not executable
        {"sub", "sub: not found on the PATH"},      // a directory
        {bin + "/plain", bin + "/plain: permission denied"},
        {bin + "/none", bin + "/none: no such file or directory"},
        {"", "no program named"},
    };
    for (const auto& r : refused) {
        auto found = findProgram(r.name);
        ASSERT_FALSE(found) << r.name;
        EXPECT_EQ(found.error().text(), r.error);
    }
}

}  // namespace
}  // namespace zarn
