// The state file, and SSH public keys read as the key service reads them.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ssh_key_text.h"
#include "store.h"

namespace zarn::emu {
namespace {

namespace fs = std::filesystem;

// Gives a test its own new directory, so that files left by one test cannot change what another
// one counts or lists.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zarn-emu-test-XXXXXX";
        // mkdtemp writes the chosen name over the X's, which is why the pattern is a local array
        // and not a string literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The names in the directory, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        // A directory is listed in no particular order; sorting makes the result comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// The metadata map holds a single entry on purpose: protobuf does not fix the order of map
// entries, and with two of them equal states could serialize to different bytes.
ev1::State sampleState() {
    ev1::State state;
    state.set_format_version(kStateFormatVersion);
    state.set_next_seq(3);
    auto* p = state.add_projects();
    p->set_seq(3);
    p->mutable_project()->set_id("web");
    p->mutable_project()->set_billing_account_id("ba-demo");
    auto* vm = state.add_vms();
    vm->set_project_id("web");
    vm->mutable_vm()->set_id("vm-1");
    (*vm->mutable_vm()->mutable_metadata())["role"] = "frontend";
    vm->mutable_phase()->set_target("running");
    vm->set_price_hr("0.0396");
    return state;
}

using StateFile = TempDir;

TEST_F(StateFile, RoundTripsInBinaryAndJson) {
    // The file name's extension alone selects the form; the calls are the same for both.
    for (const char* name : {"state.bin", "state.json"}) {
        std::string file = path(name);
        ASSERT_FALSE(saveStateFile(file, sampleState())) << name;
        bool existed = false;
        auto loaded = loadStateFile(file, &existed);
        ASSERT_TRUE(loaded) << loaded.error().text();
        EXPECT_TRUE(existed);
        EXPECT_EQ(loaded->SerializeAsString(), sampleState().SerializeAsString()) << name;
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        // The state may be read and written by its owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    // The field's name appears in the text, so this file is JSON and not the binary form under
    // another name.
    EXPECT_NE(read(path("state.json")).find("\"metadata\""), std::string::npos);
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(StateFile, AMissingFileIsAnEmptyStateAndABrokenOneAnError) {
    // Starts as true, so the check below proves that loadStateFile has set it.
    bool existed = true;
    auto missing = loadStateFile(path("none.bin"), &existed);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(existed);
    EXPECT_EQ(missing->projects_size(), 0);

    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the load.
    std::ofstream(path("broken.json")) << "{ this is not json";
    auto broken = loadStateFile(path("broken.json"), &existed);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().text().find("broken.json"), std::string::npos);

    ev1::State newer;
    newer.set_format_version(kStateFormatVersion + 1);
    // Saving does not look at the version; loading refuses one above its own.
    ASSERT_FALSE(saveStateFile(path("newer.bin"), newer));
    EXPECT_FALSE(loadStateFile(path("newer.bin"), &existed));
}

TEST_F(StateFile, AFailedSaveLeavesTheOldFileWholeAndNoTemporaryFile) {
    std::string file = path("state.bin");
    ASSERT_FALSE(saveStateFile(file, sampleState()));
    const std::string before = read(file);
    ev1::State bigger = sampleState();
    bigger.add_projects()->mutable_project()->set_id("other");
    // A process that may not write a byte into a file: the temporary file is
    // made, its write fails ("file too large").
    pid_t saver = fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
        rlimit noBytes{0, 0};
        setrlimit(RLIMIT_FSIZE, &noBytes);
        // By default SIGXFSZ ends the process. When it is ignored, the write returns an error that
        // saveStateFile can report.
        signal(SIGXFSZ, SIG_IGN);
        Err err = saveStateFile(file, bigger);
        // _exit leaves out the exit handlers and buffers copied from the test process. Status 0
        // means that the save failed with a message that starts with the file's name; a save that
        // succeeds gives 1.
        _exit(err && err->text().find("could not write state file " + file + ": ") == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(saver, &status, 0), saver);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not fail with the file's name";
    // The new content goes to a temporary file first, so the failed write has not touched the old
    // one.
    EXPECT_EQ(read(file), before);
    EXPECT_EQ(entries(), std::vector<std::string>{"state.bin"});
}

// <name>.tmp.<pid> is the name earlier emulators gave their temporary files.
TEST_F(StateFile, TemporaryFilesOfEndedProcessesGoAndNoSaveLeavesItsOwn) {
    const std::string file = path("state.bin");
    pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    // Until it is waited for, an ended child still holds its process id and would look alive.
    waitpid(ended, nullptr, 0);
    // Only the first of these four names may go: it belongs to this state file and its process has
    // ended. The second names a live process, the third another state file, and the fourth has no
    // process id at its end.
    const std::string stale = file + ".tmp." + std::to_string(ended);
    const std::string running = file + ".tmp." + std::to_string(getppid());  // a live process's save
    const std::string otherFile = path("other.bin.tmp." + std::to_string(ended));
    const std::string notOurs = file + ".tmp.backup";
    for (const auto& f : {stale, running, otherFile, notOurs}) std::ofstream(f) << "partial";

    ASSERT_FALSE(saveStateFile(file, sampleState()));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(otherFile));
    EXPECT_TRUE(fs::exists(notOurs));

    // A rename that fails (a directory holds the name) takes its temporary file with it.
    const std::string blocked = path("blocked.bin");
    // A file cannot be renamed over a directory, so the save gets as far as its last step and
    // fails there.
    fs::create_directories(blocked + "/inside");
    EXPECT_TRUE(saveStateFile(blocked, sampleState()));
    for (const auto& name : entries()) EXPECT_EQ(name.find(".blocked.bin.tmp"), std::string::npos) << name;
}

using SshKeys = TempDir;

// The fingerprint as ssh-keygen prints it, for a key made by ssh-keygen.
TEST_F(SshKeys, TypeFingerprintAndCommentMatchSshKeygen) {
    // Compares against the installed ssh-keygen, which must be on the path; a missing program
    // fails the assertion on system().
    for (const char* type : {"ed25519", "rsa", "ecdsa"}) {
        std::string key = path(std::string("id_") + type);
        // The empty passphrase after -N keeps ssh-keygen from asking for one.
        std::string make = "ssh-keygen -q -t " + std::string(type) + " -N '' -C 'ann@laptop' -f " + key;
        ASSERT_EQ(std::system(make.c_str()), 0);
        std::string print = "ssh-keygen -l -E sha256 -f " + key + ".pub > " + key + ".fp";
        ASSERT_EQ(std::system(print.c_str()), 0);
        std::istringstream fp(read(key + ".fp"));
        std::string bits, fingerprint;
        // ssh-keygen -l prints the number of bits first and the fingerprint second; the rest of
        // the line is not needed.
        fp >> bits >> fingerprint;

        // The comment line and the blank line in front must be skipped to reach the key.
        auto info = parsePublicKeyText("# my key\n\n" + read(key + ".pub"));
        ASSERT_TRUE(info) << type;
        EXPECT_EQ(info->fingerprint, fingerprint) << type;
        EXPECT_EQ(info->comment, "ann@laptop");
        // The type is the name inside the key line: RSA and Ed25519 names start with "ssh-", ECDSA
        // names with "ecdsa-sha2-" followed by the curve.
        EXPECT_EQ(info->type.find(type == std::string("ecdsa") ? "ecdsa-sha2-" : "ssh-"), 0u) << info->type;
    }
}

TEST(SshKeyText, ReadsAuthorizedKeysOptionsAndRefusesNonKeys) {
    // An ed25519 key line (key bytes: the type name and 32 zero bytes).
    const std::string blob = "AAAAC3NzaC1lZDI1NTE5AAAAIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    // The line ends in CRLF, and neither character may end up in the comment.
    auto plain = parsePublicKeyText("ssh-ed25519 " + blob + "\r\n");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->comment, "");
    // The quoted option contains a comma and the comment a space, so the line cannot simply be
    // split at either one.
    auto withOptions = parsePublicKeyText("from=\"10.0.0.1,10.0.0.2\",no-pty ssh-ed25519 " + blob + " ops key");
    ASSERT_TRUE(withOptions);
    EXPECT_EQ(withOptions->comment, "ops key");
    // The fingerprint depends on the key bytes alone, not on options or comment.
    EXPECT_EQ(withOptions->fingerprint, plain->fingerprint);

    for (const std::string& bad : {std::string(""), std::string("# only a comment\n"), std::string("hello world"),
                                  "ssh-rsa " + blob,  // the key bytes name another type
                                  std::string("ssh-ed25519 not*base64")}) {
        EXPECT_FALSE(parsePublicKeyText(bad)) << bad;
    }
}

}  // namespace
}  // namespace zarn::emu
