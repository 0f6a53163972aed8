// The ssh-keys group end to end: requests as the recording server receives
// them, keys made by ssh-keygen in the temporary home, and a real ssh-agent
// started by the test for the interactive registration (answers in line mode).
#include <gtest/gtest.h>


#include <sstream>

#include "org/zarn/compute/v1/sshkey.pb.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// Runs the ssh-keys commands against a recording server and checks both what the user sees and
// what was sent. A test queues the server's answers first, runs the program, possibly with
// scripted lines on standard input, and then reads the received requests back by call index,
// counted from the start of the test. Keys and their expected fingerprints come from ssh-keygen at
// run time, so no key pair is stored here. The agent tests start their own ssh-agent inside the
// temporary home and hand its socket to the program through SSH_AUTH_SOCK.
const std::string kListSshKeys = rpcName("SshKeyService", "ListSshKeys");
const std::string kCreateSshKey = rpcName("SshKeyService", "CreateSshKey");
const std::string kDeleteSshKey = rpcName("SshKeyService", "DeleteSshKey");

const std::string kGroupUsageHead =
    "ssh-keys group usage: \"zarnctl [global option...] ssh-keys <command> [command option...]\"\n"
    "\ncommands:\n";
// Kept apart from the head because two expected texts use these lines: the group usage under
// "commands:" and the usage of add under "other commands:". The tabs are compared literally.
const std::string kCommandLines =
    "  add\t\tadd an ssh key by providing a PUBLIC KEY\n"
    "  init\t\tadd an ssh key interactively\n"
    "  delete\tdelete a ssh key by ID\n"
    "  list\t\tlist ssh keys that have been added\n";

// A key pair made by ssh-keygen under ~/.ssh.
struct KeyPair {
    std::string privatePath;
    std::string publicPath;
    std::string publicLine;   // the .pub file's line, without its line break
    std::string type;         // its first word
    std::string base64;       // its second word
    std::string fingerprint;  // "SHA256:..." as ssh-keygen -lf prints it
};

// The runner starts programs by path: find one on the search path.
// The installed program's path; a program that is missing fails the test.
std::string onPath(const std::string& program) {
    std::string path = located(program);
    // ADD_FAILURE marks the test as failed but does not stop it, so the function still has to
    // return something: the bare program name.
    if (path.empty()) ADD_FAILURE() << program << " is not installed";
    return path.empty() ? program : path;
}

// Splits on any run of whitespace and never yields an empty word. A key line with a comment gives
// three or more words, and one made with an empty comment gives just two.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// Runs ssh-keygen twice, once to make the pair and once to list its fingerprint, then fills
// KeyPair from the .pub file and the listing. The checks are EXPECT ones because gtest's ASSERT
// macros need a function returning void. After a failure the fields concerned stay empty and the
// caller carries on.
KeyPair makeKey(const TempHome& home, const std::string& name, const std::string& type, const std::string& comment) {
    KeyPair key;
    key.privatePath = home.file(".ssh/" + name);
    key.publicPath = key.privatePath + ".pub";
    // ssh-keygen does not create the directory of a path given with -f, so a placeholder file is
    // written first to bring .ssh into being.
    home.writeFile(".ssh/.keep", "");
    // The empty passphrase after -N keeps ssh-keygen from prompting, and lets ssh-add load the key
    // later without asking either.
    RunResult made = Command(onPath("ssh-keygen"), {"-q", "-t", type, "-N", "", "-C", comment, "-f", key.privatePath}).run();
    EXPECT_EQ(made.exitCode, 0) << describe(made);
    key.publicLine = home.readFile(".ssh/" + name + ".pub").value_or("");
    // Tests join publicLine with text of their own, so the line break is taken off here and added
    // back where it is wanted.
    if (!key.publicLine.empty() && key.publicLine.back() == '\n') key.publicLine.pop_back();
    auto parts = words(key.publicLine);
    EXPECT_GE(parts.size(), 2u) << key.publicLine;
    if (parts.size() >= 2) {
        key.type = parts[0];
        key.base64 = parts[1];
    }
    // The listing has the form "256 SHA256:... me@host (ED25519)", so the fingerprint is the
    // second field. -E fixes the hash, so the result does not rest on a default.
    RunResult listed = Command(onPath("ssh-keygen"), {"-l", "-E", "sha256", "-f", key.publicPath}).run();
    auto fields = words(listed.out);
    EXPECT_GE(fields.size(), 2u) << describe(listed);
    if (fields.size() >= 2) key.fingerprint = fields[1];
    return key;
}

// An ssh-agent of the test's own, ended by its pid when the test ends.
class Agent {
public:
    explicit Agent(const TempHome& home) : socket_(home.file("agent.sock")) {
        // With -D the agent stays in the foreground instead of forking, so process_ holds the
        // agent itself and can end it. -a puts the socket at a path the test knows in advance.
        process_ = Command(onPath("ssh-agent"), {"-D", "-a", socket_}).start();
        // The agent creates its socket some time after it is started; without this wait an ssh-add
        // that follows at once could find nothing to connect to.
        EXPECT_TRUE(waitUntil([&] { return home.exists("agent.sock"); })) << "ssh-agent did not start";
    }

    const std::string& socket() const { return socket_; }

    void add(const KeyPair& key) const {
        // Setting SSH_AUTH_SOCK sends the key to this agent and not to one the developer may have
        // running.
        RunResult added = Command(onPath("ssh-add"), {key.privatePath}).env("SSH_AUTH_SOCK", socket_).run();
        EXPECT_EQ(added.exitCode, 0) << describe(added);
    }

private:
    std::string socket_;
    // Owns the running agent. Tests keep their Agent as a local variable, so it goes away before
    // the fixture's home, which holds the socket.
    std::unique_ptr<Process> process_;
};

// A canned answer with a fixed id. Callers pass the type of the key they expect to be uploaded,
// which also appears in the closing line, as in "Added ssh-rsa key to your account".
v1::SshKey answerOfType(const std::string& type) {
    v1::SshKey key;
    key.set_id("0b9c2a4e-0000-4000-8000-000000000001");
    key.set_type(type);
    return key;
}

class SshKeysTest : public ::testing::Test {
protected:
    SshKeysTest() { home.writeConfigFor(server.port()); }

    // Input defaults to empty text, so a command that unexpectedly prompts meets the end of input
    // instead of waiting for a person.
    RunResult zarnctl(std::vector<std::string> args, const std::string& input = "") {
        return home.zarnctl(std::move(args)).stdinText(input).run();
    }

    // The public key text the one CreateSshKey call carried.
    std::string uploaded() const {
        // Fits only tests in which the program makes a single call. If the count is not one, the
        // failure is recorded here and "" is returned, so request 0 is not read when it may not
        // exist. Tests that loop over several uploads read the requests by index instead.
        EXPECT_EQ(server.methods(), std::vector<std::string>{kCreateSshKey});
        return server.callCount() == 1 ? server.request<v1::CreateSshKeyRequest>(0).ssh_key().public_key() : "";
    }

    RecordingServer server;
    TempHome home;
};

// ---- list ----------------------------------------------------------------------

TEST_F(SshKeysTest, ListSendsThePageOptionsUnderEitherGroupWord) {
    struct Case {
        std::vector<std::string> args;
        int pageNumber;
        int pageSize;
    };
    // The bare group word acts as list with page 1 and size 10. A negative size is not refused by
    // the program: -3 reaches the server as it was typed.
    const Case cases[] = {
        {{"ssh"}, 1, 10},
        {{"ssh-keys"}, 1, 10},
        {{"ssh", "list"}, 1, 10},
        {{"ssh-keys", "list", "-page-number", "2", "-page-size", "5"}, 2, 5},
        {{"ssh-keys", "list", "--page-size=-3"}, 1, -3},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        server.reply(kListSshKeys, v1::ListSshKeysResponse());
        RunResult result = zarnctl(cases[i].args);
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.err, "");
        // The server is not reset between cases and each run makes one call, so case i is request
        // i.
        auto request = server.request<v1::ListSshKeysRequest>(i);
        EXPECT_EQ(request.page_number(), cases[i].pageNumber) << cases[i].args.back();
        EXPECT_EQ(request.page_size(), cases[i].pageSize) << cases[i].args.back();
    }
}

TEST_F(SshKeysTest, ListPrintsTheAnswerAndAtVerbosityOneTheCount) {
    v1::ListSshKeysResponse answer;
    auto* key = answer.add_ssh_keys();
    key->set_id("k-1");
    key->set_type("ssh-ed25519");
    answer.set_total_count(7);
    // The answers are used in order, one for each run below: the same page twice, then an empty
    // one.
    server.reply(kListSshKeys, answer);
    server.reply(kListSshKeys, answer);
    server.reply(kListSshKeys, v1::ListSshKeysResponse());

    RunResult quiet = zarnctl({"ssh-keys"});
    EXPECT_EQ(quiet.exitCode, 0) << describe(quiet);
    // The answer carries one key but a total of 7, so the user is told that the page is
    // incomplete. The note goes to standard error and leaves the listing on standard output
    // unmixed.
    EXPECT_EQ(quiet.err, "showing 1 of 7; -all lists every one\n");
    EXPECT_NE(quiet.out.find("ssh-ed25519"), std::string::npos) << quiet.out;

    RunResult counted = zarnctl({"-verbose", "1", "ssh-keys", "list"});
    EXPECT_EQ(counted.out, quiet.out);
    // The count is the server's total of 7, not the single key on the page. The leading line break
    // requires it to stand on a line of its own.
    EXPECT_TRUE(counted.err.ends_with("\n7 ssh keys found\n")) << counted.err;

    RunResult none = zarnctl({"-verbose", "1", "ssh"});
    EXPECT_TRUE(none.err.ends_with("\n0 ssh keys found\n")) << none.err;
}

TEST_F(SshKeysTest, ListRefusesAPageSizeBeyondItsField) {
    // 2147483648 is one more than the largest signed 32-bit value. It still parses as an option,
    // so the command itself refuses it: exit code 1 and no usage, not the parser's 2.
    RunResult result = zarnctl({"ssh-keys", "list", "-page-size", "2147483648"});
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "page-size is out of range: 2147483648\n");
    server.expectNoCalls();
}

// ---- add -------------------------------------------------------------------------

TEST_F(SshKeysTest, AddChecksTheFirstKeyAndSendsTheWholeFile) {
    KeyPair key = makeKey(home, "made", "ed25519", "me@host");
    // The comment and the blank line must be skipped to find the key, and the bad last line must
    // not matter because checking ends at the first key.
    const std::string content = "# my laptop\n\n" + key.publicLine + "\nnot a key at all\n";
    home.writeFile("keys.txt", content);
    v1::SshKey answer = answerOfType("ssh-ed25519");
    answer.set_fingerprint(key.fingerprint);
    server.reply(kCreateSshKey, answer);

    RunResult result = zarnctl({"-verbose", "2", "ssh-keys", "add", "-file", home.file("keys.txt")});

    EXPECT_EQ(result.exitCode, 0) << describe(result);
    // The key file is read and checked before the connection opens.
    EXPECT_NE(result.err.find("\nusing ssh-ed25519 " + key.fingerprint + "\ntls disabled\n"), std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find(key.fingerprint), std::string::npos) << result.out;
    // The upload equals the file byte for byte, including the comment and the line that is not a
    // key.
    EXPECT_EQ(uploaded(), content);
}

TEST_F(SshKeysTest, AddRefusesBeforeAnyCall) {
    home.writeFile("empty.pub", "");
    home.writeFile("comments.pub", "# nothing here\n\n");
    const std::string missing = home.file("missing.pub");
    const std::string addUsage =
        "ssh-keys add usage: \"zarnctl [global option...] ssh-keys add [command option...]\"\n"
        "\ncommand options:\n"
        "  -dry-run\n"
        "    \tprint the requests that would change something, and send none\n"
        "  -file string\n"
        "    \tfile containing ssh public key\n"
        "\nother commands:\n" +
        kCommandLines;
    struct Case {
        std::vector<std::string> args;
        std::string errStart;
        std::string errEnd;
    };
    // Without -file the usage precedes the error. An empty file and one with only comments give
    // the same message. A directory can be opened but not read, so its error starts with "read",
    // while the missing file's starts with "open".
    const Case cases[] = {
        {{"ssh-keys", "add"}, addUsage + "\nglobal options:\n", "\nno ssh key provided\n"},
        {{"ssh-keys", "add", "-file", home.file("empty.pub")}, "",
         "could not parse from authorized key format: ssh: no key found\n"},
        {{"ssh-keys", "add", "-file", home.file("comments.pub")}, "",
         "could not parse from authorized key format: ssh: no key found\n"},
        {{"ssh-keys", "add", "-file", missing}, "", "open " + missing + ": no such file or directory\n"},
        {{"ssh-keys", "add", "-file", home.path()}, "", "read " + home.path() + ": is a directory\n"},
    };
    for (const Case& c : cases) {
        RunResult result = zarnctl(c.args);
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_TRUE(result.err.starts_with(c.errStart)) << result.err;
        EXPECT_TRUE(result.err.ends_with(c.errEnd)) << result.err;
        // In the first case the global option listing stands between start and end, so only the
        // two ends are checked. Where no start is given, the error must be the entire output.
        if (c.errStart.empty()) {
            EXPECT_EQ(result.err, c.errEnd);
        }
    }
    server.expectNoCalls();
}

// ---- delete ------------------------------------------------------------------------

TEST_F(SshKeysTest, DeleteSendsTheCanonicalUuidWhateverFormWasTyped) {
    const std::string canonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    // The accepted spellings are upper case, braces, the urn:uuid: prefix in either case, and 32
    // hex digits without dashes. Each must reach the server as the lower-case dashed form.
    const std::vector<std::string> forms = {
        canonical,
        "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
        "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
        "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
        "URN:UUID:6BA7B810-9dad-11d1-80b4-00c04fd430c8",
        "6ba7b8109dad11d180b400c04fd430c8",
    };
    for (std::size_t i = 0; i < forms.size(); ++i) {
        server.reply(kDeleteSshKey, google::protobuf::Empty());
        RunResult result = zarnctl({"ssh-keys", "delete", forms[i]});
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(server.request<v1::DeleteSshKeyRequest>(i).id(), canonical) << forms[i];
    }
}

TEST_F(SshKeysTest, DeleteRefusesAMissingOrMalformedIdBeforeAnyCall) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The third row is one digit short. The fourth has the length of the braced form that is
    // accepted above, but with parentheses, so the enclosing characters have to be checked too.
    const Case cases[] = {
        {{"ssh", "delete"}, "an ID argument is required for the delete command"},
        {{"ssh", "delete", "my-key"}, "ID argument must be in uuid format"},
        {{"ssh", "delete", "6ba7b810-9dad-11d1-80b4-00c04fd430c"}, "ID argument must be in uuid format"},
        {{"ssh", "delete", "(6ba7b810-9dad-11d1-80b4-00c04fd430c8)"}, "ID argument must be in uuid format"},
    };
    for (const Case& c : cases) {
        RunResult result = zarnctl(c.args);
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.err, c.error + "\n");
    }
    server.expectNoCalls();
}

TEST_F(SshKeysTest, UnknownCommandWordPrintsTheGroupUsage) {
    RunResult result = zarnctl({"ssh", "remove"});
    EXPECT_EQ(result.exitCode, 2) << describe(result);
    // Only the start is compared, up to the heading of the global options. The unknown word is
    // named first, and the exit code is 2, unlike the 1 for a bad ID.
    EXPECT_TRUE(result.err.starts_with("command not found: remove\n" + kGroupUsageHead + kCommandLines +
                                       "\nglobal options:\n"))
        << result.err;
    server.expectNoCalls();
}

// ---- init --------------------------------------------------------------------------

TEST_F(SshKeysTest, InitOffersTheKeyFilesAndUploadsTheChosenOneInItsStorageForm) {
    // The empty comment is deliberate: it leaves two spaces in a row before the path, both in the
    // menu and in the uploaded text.
    KeyPair rsa = makeKey(home, "id_rsa", "rsa", "");
    KeyPair ed25519 = makeKey(home, "id_ed25519", "ed25519", "me@host");
    // It has a name that init looks for but no valid key data, so it must be missing from the
    // menu.
    home.writeFile(".ssh/id_ecdsa.pub", "ecdsa-sha2-nistp256 AAAAnotakey broken\n");
    server.reply(kCreateSshKey, answerOfType("ssh-rsa"));

    RunResult result = zarnctl({"-verbose", "1", "ssh-keys", "init"}, "1\n");

    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const std::string rsaShown = "ssh-rsa " + rsa.fingerprint + "  (" + rsa.publicPath + ")";
    EXPECT_EQ(result.out, "? Upload an SSH key:\n"
                          "  1) " + rsaShown + "\n"
                          "  2) ssh-ed25519 " + ed25519.fingerprint + " me@host (" + ed25519.publicPath + ")\n"
                          "  3) other key\n"
                          "> \n"
                          "v " + rsaShown + "\n"
                          "Added ssh-rsa key to your account\n");
    // What is sent is not the file's own line: it has the type, the base64 data, the comment and
    // the path in parentheses, which is the menu text with the key data in place of the
    // fingerprint.
    EXPECT_EQ(uploaded(), "ssh-rsa " + rsa.base64 + "  (" + rsa.publicPath + ")");

    // Missing files are noted at verbosity 1; the malformed one is skipped silently.
    std::string notes;
    // These are the names init looked for and did not find, in the order of its notes. The
    // comparison below is exact, so a note about the malformed id_ecdsa.pub would fail it.
    for (const char* name : {"id_dsa.pub", "id_ecdsa_sk.pub", "id_ed25519_sk.pub"}) {
        std::string path = home.file(".ssh/") + name;
        notes += "could not parse public key at " + path + " open " + path + ": no such file or directory\n";
    }
    EXPECT_EQ(result.err, "running zarnctl\n" + notes);
}

TEST_F(SshKeysTest, InitOffersAgentKeysFirstAndAKeyInBothPlacesOnce) {
    // The names laptop and work are not among the files init offers, so these two keys can reach
    // the menu only through the agent.
    KeyPair laptop = makeKey(home, "laptop", "ed25519", "laptop");
    KeyPair work = makeKey(home, "work", "ecdsa", "work");
    KeyPair rsa = makeKey(home, "id_rsa", "rsa", "file key");
    // The same key data under a name init does look for, with another comment. The menu must show
    // it once, as the agent's entry: comment "laptop" and no path.
    home.writeFile(".ssh/id_ed25519.pub", laptop.type + " " + laptop.base64 + " copy in a file\n");
    Agent agent(home);
    agent.add(laptop);
    agent.add(work);
    server.reply(kCreateSshKey, answerOfType("ssh-ed25519"));

    RunResult result =
        home.zarnctl({"-verbose", "2", "ssh-keys", "init"}).env("SSH_AUTH_SOCK", agent.socket()).stdinText("1\n").run();

    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const std::string laptopShown = "ssh-ed25519 " + laptop.fingerprint + " laptop";
    // Agent keys come first, in the order they were added, then the remaining key file, then the
    // closing entry. The copy in id_ed25519.pub takes no number, so the RSA file is 3.
    EXPECT_EQ(result.out, "? Upload an SSH key:\n"
                          "  1) " + laptopShown + "\n"
                          "  2) " + work.type + " " + work.fingerprint + " work\n"
                          "  3) ssh-rsa " + rsa.fingerprint + " file key (" + rsa.publicPath + ")\n"
                          "  4) other key\n"
                          "> \n"
                          "v " + laptopShown + "\n"
                          "Added ssh-ed25519 key to your account\n");
    EXPECT_EQ(uploaded(), "ssh-ed25519 " + laptop.base64 + " laptop");
    EXPECT_NE(result.err.find("\nlooking in ssh-agent for keys\n"), std::string::npos) << result.err;
}

TEST_F(SshKeysTest, InitNotesAnAgentWithoutKeys) {
    Agent agent(home);
    RunResult result = home.zarnctl({"-verbose", "1", "ssh-keys", "init"})
                           .env("SSH_AUTH_SOCK", agent.socket())
                           .stdinText("")
                           .run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_NE(result.err.find("\nno keys found in ssh-agent\n"), std::string::npos) << result.err;
    // The home holds no key files either, so init goes straight to its question. The empty input
    // ends there, which shows as ^D with exit code 1.
    EXPECT_TRUE(result.err.ends_with("\n^D\n")) << result.err;
    server.expectNoCalls();
}

TEST_F(SshKeysTest, InitOtherKeyLeadsToTypingOrNamingAKey) {
    // A key file to offer is needed for the first menu to appear at all. It takes number 1, which
    // makes "other key" number 2 in the inputs below.
    makeKey(home, "id_ed25519", "ed25519", "offered");
    KeyPair typed = makeKey(home, "typed", "ecdsa", "typed by hand");
    const std::string fileContent = "# kept as it is\n" + typed.publicLine + "\n";
    home.writeFile("chosen.pub", fileContent);

    struct Case {
        std::string input;
        std::string uploaded;
    };
    // Items can be chosen by text or by number, and the rows mix both. Leading spaces on a typed
    // key are kept in the upload, and a named file is sent whole, with its comment line.
    const Case cases[] = {
        {"other key\nenter key\n" + typed.publicLine + "\n", typed.publicLine},
        {"2\n2\n  " + typed.publicLine + "\n", "  " + typed.publicLine},
        {"2\nenter key file path\n" + home.file("chosen.pub") + "\n", fileContent},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        server.reply(kCreateSshKey, answerOfType("ecdsa-sha2-nistp256"));
        RunResult result = zarnctl({"ssh-keys", "init"}, cases[i].input);
        ASSERT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_NE(result.out.find("v other key\n? Upload an SSH key:\n  1) enter key file path\n  2) enter key\n> \n"),
                  std::string::npos)
            << result.out;
        EXPECT_TRUE(result.out.ends_with("\nAdded ecdsa-sha2-nistp256 key to your account\n")) << result.out;
        EXPECT_EQ(server.request<v1::CreateSshKeyRequest>(i).ssh_key().public_key(), cases[i].uploaded);
    }
}

TEST_F(SshKeysTest, InitWithoutCandidatesAsksAtOnceAndRefusesWhatHoldsNoKey) {
    home.writeFile("empty.pub", "\n");
    const std::string missing = home.file("missing.pub");
    struct Case {
        std::string input;
        std::string error;
    };
    // No key file or agent offers anything here, so the first question is already the one between
    // a path (1) and a typed key (2). The last row chooses to type a key and then runs out of
    // input, which is reported as ^D.
    const Case cases[] = {
        {"enter key\n\n", "could not parse public key: ssh: no key found"},
        {"2\nssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBroken\n", "could not parse public key: ssh: no key found"},
        {"1\n" + home.file("empty.pub") + "\n", "could not parse public key: ssh: no key found"},
        {"1\n" + missing + "\n", "could not open file: open " + missing + ": no such file or directory"},
        {"3\n", "invalid choice \"3\": expected a number from 1 to 2 or the text of an item"},
        {"2\n", "^D"},
    };
    for (const Case& c : cases) {
        RunResult result = zarnctl({"ssh-keys", "init"}, c.input);
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_TRUE(result.out.starts_with("? Upload an SSH key:\n  1) enter key file path\n  2) enter key\n"))
            << result.out;
        EXPECT_EQ(result.err, c.error + "\n");
    }
    server.expectNoCalls();
}

TEST_F(SshKeysTest, InitAgentKeyNamedOtherKeyActsAsTheClosingEntry) {
    // The third argument is the key's comment, chosen to equal the text of the menu's closing
    // entry.
    KeyPair odd = makeKey(home, "odd", "ed25519", "other key");
    KeyPair typed = makeKey(home, "typed", "ed25519", "typed");
    Agent agent(home);
    agent.add(odd);
    server.reply(kCreateSshKey, answerOfType("ssh-ed25519"));

    RunResult result = home.zarnctl({"ssh-keys", "init"})
                           .env("SSH_AUTH_SOCK", agent.socket())
                           .stdinText("1\nenter key\n" + typed.publicLine + "\n")
                           .run();

    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_TRUE(result.out.starts_with("? Upload an SSH key:\n"
                                       "  1) ssh-ed25519 " + odd.fingerprint + " other key\n"
                                       "  2) other key\n"))
        << result.out;
    // Number 1 was the agent's key, yet the program went on to ask for another one and sent the
    // typed key. The comment "other key" alone leads there, although the menu line also shows type
    // and fingerprint.
    EXPECT_EQ(uploaded(), typed.publicLine);
}

}  // namespace
}  // namespace zarn::test
