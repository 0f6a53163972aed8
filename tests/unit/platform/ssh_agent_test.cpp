/*
 * Tests the listing of SSH agent keys at three levels: against a real ssh-agent process, against
 * SSH_AUTH_SOCK values that lead to no agent, and against hand-built protocol bytes. The fixture
 * starts the agent on a socket in its own temporary directory and points SSH_AUTH_SOCK at it, so
 * the code under test finds it through the environment. The byte-level tests need no process: they
 * hand answers straight to the parser, or through a stream that plays back a fixed answer.
 */
#include "platform/ssh_agent.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/ssh_key.h"
#include "platform/ssh_wire.h"
#include "support.h"
#include "support/scoped_environment.h"
#include "support/temp_directory.h"

namespace zarn {
namespace {

using testing::generatedKeys;
using testing::runCommand;
using testing::shellQuote;

constexpr const char* kConnectFailed =
    "SSH agent requested, but could not detect Windows native SSH agent";

// A socket file can exist before its server listens, so this makes a real connection and drops it
// at once. The zeroed address and a copy of at most one byte less than sun_path keep the path
// null-terminated.
bool canConnect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// A real ssh-agent in the foreground on a socket of a temporary directory,
// ended by its pid.
class RealAgent : public ::testing::Test {
protected:
    void SetUp() override {
        socketPath_ = dir_.path() + "/agent.sock";
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            // In the child, a failed exec has to end in _exit, or a second copy of the test
            // program would run on from here.
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("ssh-agent", "ssh-agent", "-D", "-a", socketPath_.c_str(), nullptr);
            ::_exit(127);
        }
        // Wait for the socket, with a generous bound so a broken agent fails the test.
        for (int i = 0; i < 500 && !canConnect(socketPath_); ++i) {
            // 500 rounds of 20 ms bound the wait at about ten seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A fatal failure here skips the test body but still runs TearDown, which ends the child
        // through pid_.
        ASSERT_TRUE(canConnect(socketPath_)) << "ssh-agent did not start";
        environment_.emplace();
        environment_->set("SSH_AUTH_SOCK", socketPath_);
    }

    void TearDown() override {
        environment_.reset();
        // The guard matters because kill with the initial -1 would signal every process this user
        // may signal. Waiting for the child reaps it, and the agent is gone before dir_ is
        // destroyed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Sets the variable inside the shell command, so ssh-add talks to this agent whatever the test
    // process has set. With input from /dev/null it cannot stop to wait for typing.
    bool addKey(const std::string& privatePath) {
        return runCommand("SSH_AUTH_SOCK=" + shellQuote(socketPath_) + " ssh-add -q " +
                          shellQuote(privatePath) + " </dev/null >/dev/null 2>&1")
                   .status == 0;
    }

    test::TempDirectory dir_{"zarn-platform"};
    std::string socketPath_;
    pid_t pid_ = -1;
    std::optional<ScopedEnvironment> environment_;
};

TEST_F(RealAgent, ListsTheKeysAddedWithSshAddInOrder) {
    // Holds the keys the agent accepted, in order, so a refused DSA key shifts neither the count
    // nor the index comparison below.
    std::vector<testing::GeneratedKey> added;
    for (const auto& key : generatedKeys()) {
        if (addKey(key.privatePath)) {
            added.push_back(key);
        } else {
            ASSERT_EQ(key.name, "dsa") << "ssh-add refused " << key.name;  // some agents drop DSA
        }
    }

    EXPECT_TRUE(sshAgentAvailable());
    auto listing = listSshAgentKeys();
    ASSERT_TRUE(listing.ok()) << listing.error().text();
    EXPECT_TRUE(listing->agentFound);
    ASSERT_EQ(listing->keys.size(), added.size());
    for (std::size_t i = 0; i < added.size(); ++i) {
        SCOPED_TRACE(added[i].name);
        // The .pub text gives the expected type and blob without going through the agent.
        auto fromFile = parseAuthorizedKey(added[i].publicText);
        ASSERT_TRUE(fromFile.ok());
        const AgentKey& key = listing->keys[i];
        EXPECT_EQ(key.format, fromFile->type);
        EXPECT_EQ(key.blob, fromFile->blob);
        // makeKeys passes this comment to ssh-keygen, for example "test rsa", and it reaches the
        // agent with the private key.
        EXPECT_EQ(key.comment, "test " + added[i].name);
        EXPECT_EQ(fingerprintSha256(key.blob), added[i].fingerprint);
    }
}

TEST_F(RealAgent, AnEmptyAgentIsFoundWithNoKeys) {
    auto listing = listSshAgentKeys();
    ASSERT_TRUE(listing.ok()) << listing.error().text();
    // An empty agent and a missing one both give no keys; agentFound is what tells them apart.
    EXPECT_TRUE(listing->agentFound);
    EXPECT_TRUE(listing->keys.empty());

    // One stream serves several requests.
    auto stream = connectSshAgent();
    ASSERT_TRUE(stream.ok());
    ASSERT_TRUE(requestAgentKeys(**stream).ok());
    // The key is added over ssh-add's own connection while the stream stays open. The second
    // request must therefore start at a message boundary and fetch a fresh answer, now with one
    // key.
    ASSERT_TRUE(addKey(generatedKeys().back().privatePath));
    auto again = requestAgentKeys(**stream);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->size(), 1u);
}

TEST(SshAgent, NoAgentWhereTheVariableLeadsNowhere) {
    test::TempDirectory dir("zarn-platform");
    const std::string regularFile = dir.path() + "/file";
    std::ofstream(regularFile) << "not a socket";
    const std::optional<std::string> cases[] = {
        std::nullopt,
        "",
        dir.path() + "/missing.sock",
        regularFile,
        dir.path() + "/" + std::string(200, 'x'),  // longer than a socket address holds
    };
    for (const auto& value : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        ScopedEnvironment environment{"SSH_AUTH_SOCK"};
        if (value) environment.set("SSH_AUTH_SOCK", *value);
        EXPECT_FALSE(sshAgentAvailable());
        auto listing = listSshAgentKeys();
        // Listing treats a missing agent as a normal result, while connectSshAgent below reports
        // the same situation as an error.
        ASSERT_TRUE(listing.ok());
        EXPECT_FALSE(listing->agentFound);
        EXPECT_TRUE(listing->keys.empty());
        auto stream = connectSshAgent();
        ASSERT_FALSE(stream.ok());
        EXPECT_EQ(stream.error().text(), kConnectFailed);
    }
}

// An SSH string is a 4-byte big-endian length and then the bytes: "one" becomes 00 00 00 03 and
// three letters.
std::string wireString(std::string_view value) {
    std::string out;
    ssh::appendString(out, value);
    return out;
}

// Big-endian as well, so 2 gives 00 00 00 02. The tests use it both for key counts and for message
// lengths.
std::string countOf(std::uint32_t count) {
    std::string out;
    ssh::appendUint32(out, count);
    return out;
}

TEST(SshAgent, IdentitiesAnswers) {
    // A length of 1 and then the request byte. The size 5 is spelled out because the zero bytes
    // would otherwise end the literal at once.
    EXPECT_EQ(agent_protocol::encodeRequestIdentities(), std::string("\0\0\0\1\x0b", 5));

    const std::string blob = wireString("ssh-ed25519") + wireString(std::string(32, 'k'));
    // The body as it stands after the length prefix: answer byte, count, then blob and comment for
    // each key. The repeated blob must come back twice, so duplicates are kept.
    const std::string answer = std::string("\x0c") + countOf(2) + wireString(blob) + wireString("one") +
                               wireString(blob) + wireString("");
    auto keys = agent_protocol::parseIdentitiesAnswer(answer);
    ASSERT_TRUE(keys.ok()) << keys.error().text();
    ASSERT_EQ(keys->size(), 2u);
    EXPECT_EQ((*keys)[0].format, "ssh-ed25519");
    EXPECT_EQ((*keys)[0].blob, blob);
    EXPECT_EQ((*keys)[0].comment, "one");
    EXPECT_EQ((*keys)[1].comment, "");

    const std::string refused[] = {
        "",
        "\x05",                                              // the agent's failure answer
        std::string("\x0e") + countOf(0),                                 // some other answer
        "\x0c",                                              // no count
        std::string("\x0c") + countOf(2) + wireString(blob) + wireString("one"),  // fewer keys than counted
        std::string("\x0c") + countOf(1) + wireString(blob),              // no comment
        std::string("\x0c") + countOf(0) + "x",                           // trailing bytes
        std::string("\x0c") + countOf(1) + wireString("") + wireString("c"),  // key bytes without a type
    };
    for (const auto& body : refused) {
        EXPECT_FALSE(agent_protocol::parseIdentitiesAnswer(body).ok());
    }
}

// Answers a fixed byte string to whatever is written.
class ScriptedStream : public AgentStream {
public:
    explicit ScriptedStream(std::string answer) : answer_(std::move(answer)) {}
    Err writeAll(std::string_view bytes) override {
        written += bytes;
        return {};
    }
    // Gives out the front of the answer, or fails and leaves it untouched when too little remains.
    Result<std::string> readExact(std::size_t size) override {
        if (size > answer_.size()) return Error("ssh agent: connection closed");
        std::string part = answer_.substr(0, size);
        answer_.erase(0, size);
        return part;
    }
    std::string written;

private:
    std::string answer_;
};

TEST(SshAgent, AnswerLengthsOutsideTheLimitAreRefusedBeforeReading) {
    for (std::uint32_t length : {0u, static_cast<std::uint32_t>(agent_protocol::kMaxMessageSize + 1),
                                 0xffffffffu}) {
        // The bytes after the length are a valid empty listing, so the length is what has to cause
        // the refusal.
        ScriptedStream stream(countOf(length) + std::string("\x0c") + countOf(0));
        auto keys = requestAgentKeys(stream);
        EXPECT_FALSE(keys.ok()) << length;
        EXPECT_EQ(stream.written, agent_protocol::encodeRequestIdentities());
    }
    // Promises 100 bytes but holds one, so reading the body runs into the closed connection.
    ScriptedStream closedEarly(countOf(100) + "\x0c");
    EXPECT_FALSE(requestAgentKeys(closedEarly).ok());
}

}  // namespace
}  // namespace zarn
