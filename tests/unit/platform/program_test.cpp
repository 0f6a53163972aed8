// The command line handed to a program on Windows: each word comes back
// whole from the C runtime's reading of it, blanks, quotes and backslashes
// included.
#include <gtest/gtest.h>

#include "platform/program.h"

namespace zarn {
namespace {

TEST(WindowsCommandLine, QuotesWhatTheRuntimeWouldSplitOrUnescape) {
    const struct {
        std::vector<std::string> words;
        std::string line;
    } cases[] = {
        {{"ssh", "-o", "HostKeyAlias=zarn-p-web-1", "root@192.0.2.1"}, "ssh -o HostKeyAlias=zarn-p-web-1 root@192.0.2.1"},
        {{"ssh", "ls -l"}, "ssh \"ls -l\""},
        {{"ssh", ""}, "ssh \"\""},
        {{"ssh", "say \"hi\""}, "ssh \"say \\\"hi\\\"\""},
        {{"C:\\Program Files\\ssh.exe", "-i", "C:\\keys\\id"}, "\"C:\\Program Files\\ssh.exe\" -i C:\\keys\\id"},
        // Backslashes are doubled only before a quote, the closing one included.
        {{"ssh", "a dir\\"}, "ssh \"a dir\\\\\""},
        {{"ssh", "a\\\"b c"}, "ssh \"a\\\\\\\"b c\""},
        {{"ssh", "tab\there"}, "ssh \"tab\there\""},
        {{"ssh", "plain\\path\\"}, "ssh plain\\path\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(windowsCommandLine(c.words), c.line) << c.line;
}

}  // namespace
}  // namespace zarn
