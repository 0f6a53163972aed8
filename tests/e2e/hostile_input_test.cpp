// Hostile input that must end in a clear refusal, never in a crash or a run
// that does not end: keys and tokens a request header cannot carry, a service
// that repeats a page token, a huge word echoed in an error.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "org/zarn/compute/v1/project.pb.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

const std::string kList = rpcName("ProjectService", "ListProjects");

// Each row stores one key, either in the file or in the environment, and runs the same listing. A
// refused key must end the run with exit code 1 before the server sees a call. A key whose only
// flaw is a line end must reach the server with that line end cut off.
TEST(HostileKeys, AreRefusedWhereTheyEnterAndNeverShown) {
    struct Case {
        std::string name;
        // The file rows carry a doubled backslash in C++, so the file itself holds the escape and
        // the YAML reader turns it into the raw byte. The environment rows hold the raw byte
        // directly.
        std::string key;       // in the environment, or in the file in YAML's double-quoted form
        bool fromEnvironment;
        std::string error;     // empty: the key is taken (its line end is not part of it)
    };
    // The two messages name where the key was found, the key entry or the variable, and so tell
    // the user which one to correct without printing its value.
    const std::string fileError = "the API key of key entry \"test-key\" holds a character that is not allowed\n";
    const std::string envError = "the API key of ZARNCTL_API_KEY holds a character that is not allowed\n";
    const Case cases[] = {
        {"a CR in the file's key", "sekrit\\rkey", false, fileError},
        {"a control byte in the file's key", "sek\\x01rit", false, fileError},
        {"a letter beyond ASCII in the file's key", "sekrït", false, fileError},
        {"a LF inside the environment's key", "sek\nrit", true, envError},
        {"a DEL in the environment's key", "sekrit\x7f", true, envError},
        {"a CRLF line end from a key file", "sekrit\r\n", true, ""},
        {"a CR line end from a key file", "sekrit\r", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server;
        TempHome home;
        TestContext context;
        context.remoteAddr = server.address();
        home.writeConfig(context);
        if (!c.fromEnvironment) {
            // The config is written normally first and then edited as text, so the bad key gets
            // into the file without passing through the helper that writes it.
            std::string file = home.readFile(".config/zarn/zarn.yml").value_or("");
            const std::string entry = "key: \"" + context.apiKey + "\"";
            // If the entry were not found, replace would get npos and throw std::out_of_range, so
            // a row cannot run by accident on a file that still holds the good key.
            file.replace(file.find(entry), entry.size(), "key: \"" + c.key + "\"");
            home.writeFile(".config/zarn/zarn.yml", file);
        }
        Command command = home.zarnctl({"projects", "list"});
        if (c.fromEnvironment) command.env("ZARNCTL_API_KEY", c.key);
        // A reply is scripted just for the keys that are taken. The refused rows must fail before
        // any call, so they have nothing to answer.
        if (c.error.empty()) server.reply(kList, v1::ListProjectsResponse());
        RunResult result = command.run();
        if (c.error.empty()) {
            EXPECT_EQ(result.exitCode, 0) << describe(result);
            // This one is an ASSERT because the next line reads call 0, which exists only when the
            // count is right.
            ASSERT_EQ(server.callCount(), 1u);
            // Both line-end rows, CRLF and CR alone, must come down to the same header value with
            // nothing after the last letter.
            EXPECT_EQ(server.call(0).header("authorization"), "Bearer sekrit");
        } else {
            EXPECT_EQ(result.exitCode, 1) << describe(result);
            // The whole of standard error is compared, so any extra output, a piece of the key
            // included, fails the row.
            EXPECT_EQ(result.err, c.error);
            server.expectNoCalls();
        }
    }
}

TEST(HostileKeys, ASessionTokenIsCheckedAlike) {
    RecordingServer server;
    TempHome home;
    home.writeConfigFor(server.port());
    // The literal is split because a hex escape takes every hex digit that follows it. Unsplit,
    // \x02e would be read as the one byte 0x2e, a full stop, and the token would hold no control
    // byte at all.
    RunResult result = home.zarnctl({"-session", "tok\x02" "en", "projects", "list"}).run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "the session token (-session, ZARNCTL_SESSION) holds a character that is not allowed\n");
    server.expectNoCalls();
}

// A client that pages until the token is empty would never stop here. The first answer names the
// token, the second call sends it, and the second answer names it again. That repetition ends the
// run, so there are exactly two calls and no third.
TEST(HostileService, ARepeatedPageTokenEndsTheListing) {
    RecordingServer server;
    TempHome home;
    home.writeConfigFor(server.port());
    v1::ListProjectsResponse page;
    page.add_projects()->set_id("p-1");
    page.set_page_token("again");
    for (int i = 0; i < 2; ++i) server.reply(kList, page);
    RunResult result = home.zarnctl({"projects", "list"}).run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "the service sent the page token \"again\" twice: the listing is cut short\n");
    // The project from the first page is not printed either: a listing that was cut short gives no
    // partial output that a script could take for the whole.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(server.callCount(), 2u);
}

TEST(HostileService, AnAnswerBeyondTheLimitIsRefusedWithASentence) {
    RecordingServer server;
    TempHome home;
    home.writeConfigFor(server.port());
    v1::ListProjectsResponse page;
    // 64 << 20 is 67108864 bytes, which is 64 MiB. With one more the ID alone passes the limit,
    // before the field's tag and length are counted.
    page.add_projects()->set_id(std::string((64 << 20) + 1, 'p'));
    server.reply(kList, page);
    RunResult result = home.zarnctl({"projects", "list"}).run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "the service's answer is larger than 64 MiB, the most this program takes\n");
    EXPECT_EQ(result.out, "");
}

TEST(HostileWords, AHugeWordIsEchoedCut) {
    TempHome home;
    home.writeConfigFor(closedPort());
    // 100 * 1024 is 102400 bytes. The message may keep 256 of them, so a bound of 512 on the whole
    // error leaves room for the sentence around the word but not for an uncut echo.
    const std::string huge(100 * 1024, 'c');
    RunResult result = home.zarnctl({"-context", huge, "projects", "list"}).run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_LT(result.err.size(), 512u);
    // The ellipsis stands inside the closing quote, so the reader sees that the word went on. The
    // failure text is cut as well, to keep the test log short.
    EXPECT_NE(result.err.find(std::string(256, 'c') + "…\""), std::string::npos) << result.err.substr(0, 400);
}

// Inputs that send nothing: standard input kept open without a line, a
// trace FIFO that nobody reads. A signal ends the wait, as it ends a call.
TEST(HostileInputs, SilentInputsEndAtASignal) {
    // The exit codes follow the shell's convention of 128 plus the signal number: SIGINT is 2 and
    // gives 130, SIGTERM is 15 and gives 143.
    struct Case {
        const char* name;
        bool traceFifo;  // else standard input
        int signal;
        int exitCode;
    } cases[] = {
        {"init -with-token, SIGINT", false, SIGINT, 130},
        {"init -with-token, SIGTERM", false, SIGTERM, 143},
        {"-debug-file without a reader, SIGINT", true, SIGINT, 130},
        {"-debug-file without a reader, SIGTERM", true, SIGTERM, 143},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server;
        TempHome home;
        // One FIFO serves both kinds of row: as the trace file it has no reader, as standard input
        // it never delivers a line.
        const std::string fifo = home.file("fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::unique_ptr<Process> process;
        if (c.traceFifo) {
            // The trace rows list projects and need a configuration to start from. The init rows
            // begin without one, which is what lets them check below that no file was made.
            home.writeConfigFor(closedPort());
            process = home.zarnctl({"-debug-file", fifo, "projects", "list"}).start();
        } else {
            process = home.zarnctl({"init", "-with-token", "-remote-addr", server.address(), "-disable-tls"})
                          .stdinPath(fifo)
                          .start();
        }
        // There is no output to wait for that both kinds of row share, so a fixed pause gives the
        // process time to reach its wait before the signal is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        process->signal(c.signal);
        auto signalled = std::chrono::steady_clock::now();
        RunResult result = process->wait();
        EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
        // The clock starts at the signal, not at the start of the process, so the pause above does
        // not count towards the two seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(2));
        if (!c.traceFifo) EXPECT_FALSE(home.exists(".config/zarn/zarn.yml"));
        server.expectNoCalls();
    }
}

// A key line is read up to a bound and no further: a line of 20 MB is
// refused at once, nothing sent or saved.
TEST(HostileInputs, AKeyLineHasABound) {
    RecordingServer server;
    TempHome home;
    auto started = std::chrono::steady_clock::now();
    // The line is 20971520 bytes, 320 times the 64 KiB bound, and does end in a line feed. The
    // refusal is therefore about its length, not about a missing line end.
    RunResult result = home.zarnctl({"init", "-with-token", "-remote-addr", server.address(), "-disable-tls"})
                           .stdinText(std::string(20 * 1024 * 1024, 'k') + "\n")
                           .run();
    // The description of a result may hold a lot of text, so it is cut before it goes into the
    // failure message.
    EXPECT_EQ(result.exitCode, 1) << describe(result).substr(0, 2000);
    // The leading line feed requires the sentence to start a line of its own; other lines may
    // stand before it.
    EXPECT_TRUE(result.err.ends_with("\nthe line on standard input is longer than 64 KiB\n")) << result.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(home.exists(".config/zarn/zarn.yml"));
    server.expectNoCalls();
}

// Every word that a message echoes is cut, wherever it came from.
TEST(HostileWords, EveryEchoedWordIsCut) {
    const std::string huge(100 * 1024, 'c');
    // The expected echo is the first 256 bytes, the ellipsis and the closing quote. Finding it
    // proves that the word was both shown and cut.
    const std::string cut = std::string(256, 'c') + "…\"";
    const std::vector<std::vector<std::string>> commands = {
        {"config", "delete", huge},
        {"config", "use", huge},
        {"config", "set", huge, "x"},
        {"-o", "table", "-columns", huge + ",", "projects", "list"},
        {"-o", "table", "-columns", huge, "projects", "list"},
        {"-o", huge, "projects", "list"},
        {"completion", huge},
    };
    for (const auto& words : commands) {
        // Each row has at least two words, so words[1] exists. Taking ten characters of it keeps
        // the huge word out of the trace.
        SCOPED_TRACE(words[0] + " " + words[1].substr(0, 10));
        RecordingServer server;
        server.relaxed();
        // The listing is scripted for every row, whether or not that row gets as far as asking for
        // it. The checks below look at the exit code and the error text alone.
        server.reply(kList, v1::ListProjectsResponse());
        TempHome home;
        home.writeConfigFor(server.port());
        RunResult result = home.zarnctl(words).run();
        EXPECT_NE(result.exitCode, 0) << describe(result).substr(0, 600);
        // The bound is looser than for the context word above, since some of these errors may say
        // more around the word. It is still far below the 102400 bytes typed.
        EXPECT_LT(result.err.size(), 2048u) << result.err.substr(0, 600);
        EXPECT_NE(result.err.find(cut), std::string::npos) << result.err.substr(0, 600);
    }
}

// Text that is not UTF-8 cannot travel in a request or be kept in the file:
// it is refused with the command line, nothing sent or saved.
TEST(HostileWords, TextThatIsNotUtf8IsRefusedBeforeAnythingIsSentOrSaved) {
    // Three ways to break UTF-8: 0xff can never occur in it, 0xc3 opens a two-byte sequence that
    // does not go on, and ed a0 80 would encode the surrogate U+D800, which UTF-8 excludes. The
    // error shows the offending bytes as hex escapes, so it is itself printable.
    struct Case {
        std::vector<std::string> words;
        std::string error;
    } cases[] = {
        {{"config", "set", "project", "p\xff"}, "VALUE is not valid UTF-8: \"p\\xff\"\n"},
        {{"vm", "get", "a\xc3"}, "VM ID is not valid UTF-8: \"a\\xc3\"\n"},
        {{"projects", "create", "ok", "-billing-account", "\xed\xa0\x80"},
         "-billing-account is not valid UTF-8: \"\\xed\\xa0\\x80\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        RecordingServer server;
        TempHome home;
        home.writeConfigFor(server.port());
        // The file is read before and after the run, because the first row would change it if its
        // value were accepted.
        const auto before = home.readFile(".config/zarn/zarn.yml");
        RunResult result = home.zarnctl(c.words).run();
        // Exit code 2 marks a usage error, unlike the 1 of a run that started and failed.
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), before);
        server.expectNoCalls();
    }
}

// A proxy setting that does not parse is named, never shown: in text, in the
// trace and as JSON, whatever stands where (the scan fails the test on any
// trace of the password).
TEST(HostileProxies, ASettingThatDoesNotParseIsNeverShown) {
    const std::string password = "Pr0xyPassw0rd";
    // Each spelling puts the password in a different part of the setting or breaks a different
    // part of it: in the scheme's place, before a port that is out of range or not a number,
    // before a path or a missing host, or behind an encoded colon. An error that quoted any piece
    // of the setting could leak it.
    const std::string spellings[] = {
        "ann:" + password + "://proxy.example:3128",
        "ann:" + password + "@proxy.example:70000",
        "http://ann:" + password + "@proxy.example:0",
        "http://ann:" + password + "@proxy.example:3128/path",
        "socks5://ann:" + password + "@proxy.example:1080",
        "http://ann:" + password + "@",
        "ann:" + password + "@proxy.example:port",
        "ann%3A" + password + "://x",
    };
    // Plain text, the debug trace and JSON are separate ways out for the same error, so all eight
    // spellings run through each of them, 24 runs in all.
    const std::vector<std::vector<std::string>> forms = {{}, {"-debug"}, {"-json"}};
    for (const auto& spelling : spellings) {
        for (const auto& form : forms) {
            SCOPED_TRACE(spelling + (form.empty() ? "" : " " + form[0]));
            registerSecret(password);
            RecordingServer server;
            TempHome home;
            home.writeConfigFor(server.port());
            std::vector<std::string> words = form;
            // The form's option goes in front of the command words, where global options stand.
            words.insert(words.end(), {"projects", "list"});
            RunResult result = home.zarnctl(words).env("https_proxy", spelling).run();
            EXPECT_EQ(result.exitCode, 1) << describe(result);
            EXPECT_NE(result.err.find("proxy setting https_proxy is not usable: "), std::string::npos) << result.err;
            EXPECT_EQ((result.out + result.err).find(password), std::string::npos) << describe(result);
            // The user name must stay hidden too. This looks for the bare letters, so a word such
            // as "cannot" anywhere in the output would also fail it; keep that in mind when
            // wording the message.
            EXPECT_EQ((result.out + result.err).find("ann"), std::string::npos) << describe(result);
            server.expectNoCalls();
        }
    }
}

// A server on 127.0.0.1 that takes each connection, reads what comes first
// and then closes it, or resets it.
class EndingServer {
public:
    // Binds to loopback with the port left at zero, so the kernel picks a free one. The socket is
    // listening before the constructor returns, so a client may connect at once.
    explicit EndingServer(bool reset) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        // The port is known only after bind, from getsockname, and arrives in network byte order.
        // It is stored before the thread starts and not written again.
        port_ = ntohs(address.sin_port);
        // The flag is captured by value because the thread outlives the constructor's parameter.
        thread_ = std::thread([this, reset] {
            for (;;) {
                int client = ::accept(fd_, nullptr, nullptr);
                // The way out of the loop: accept fails once the destructor has shut the listening
                // socket down.
                if (client < 0) return;
                // Reading first takes in what the client has sent. On Linux, closing a socket with
                // unread data resets the connection, which would blur the difference between the
                // two endings.
                char buffer[4096];
                (void)!::read(client, buffer, sizeof buffer);
                if (reset) {
                    // Lingering switched on with a time of zero makes close drop the connection
                    // with a reset instead of the usual orderly end.
                    linger now{1, 0};
                    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
                }
                ::close(client);
            }
        });
    }
    ~EndingServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // The thread must be joined before its member is destroyed, since destroying a joinable
        // std::thread terminates the program. The shutdown above is what wakes it from accept.
        thread_.join();
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A connection that the other side closes or resets names the address; a
// request too large for the service is the request's; an answer that cannot
// be decoded says so.
TEST(HostileService, WhatEndsACallIsSaidInItsOwnWords) {
    // An orderly close and a reset look different to the socket, yet the user must read the same
    // sentence for both.
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        EndingServer server(reset);
        TempHome home;
        home.writeConfigFor(server.port());
        // With retries at 0 the first ending is the one reported.
        RunResult result = home.zarnctl({"-retries", "0", "projects", "list"}).run();
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.err, "could not connect to 127.0.0.1:" + std::to_string(server.port()) +
                                  ": connection closed by the service\n");
    }
    {
        RecordingServer server;
        // A protobuf field header for a length-delimited field 1, then two length bytes that both
        // announce another one. The answer stops inside the length, so it cannot be parsed
        // although the status is OK.
        server.script(kList, Reply{grpc::StatusCode::OK, "", std::string("\x0a\xff\xff", 3)});
        TempHome home;
        home.writeConfigFor(server.port());
        RunResult result = home.zarnctl({"projects", "list"}).run();
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.err, "the service's answer could not be decoded\n");
    }
    {
        RecordingServer server;
        TempHome home;
        home.writeConfigFor(server.port());
        // The script is 5 MiB, while a gRPC server takes 4 MiB in one message unless told
        // otherwise.
        home.writeFile("script.sh", std::string(5 * 1024 * 1024, 'a'));
        RunResult result = home.zarnctl({"vm", "create", "-id", "big", "-project", "p", "-data-center", "dc",
                                         "-machine-type", "m", "-image", "i", "-start-script-file",
                                         home.file("script.sh")})
                               .run();
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        // Just the start is compared, so the text in the brackets is left open.
        EXPECT_TRUE(result.err.starts_with("the request is larger than the service takes (")) << result.err;
        server.relaxed();
    }
}

// A service port outside 1-65535 is refused, not taken modulo 65536.
TEST(HostileAddresses, APortOutsideItsRangeIsRefused) {
    RecordingServer server;
    // The first port is the recording server's own plus 65536. With port 40000 that is 105536,
    // which cut to 16 bits is 40000 again, so a client that wrapped it would reach the server and
    // be caught by the check for calls after the loop.
    for (const std::string port : {std::to_string(server.port() + 65536), std::string("0"), std::string("999999")}) {
        SCOPED_TRACE(port);
        TempHome home;
        TestContext context;
        context.remoteAddr = "127.0.0.1:" + port;
        home.writeConfig(context);
        RunResult result = home.zarnctl({"projects", "list"}).run();
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.err, "could not connect to 127.0.0.1:" + port + ": port " + port + " is outside 1-65535\n");
    }
    server.expectNoCalls();
}

}  // namespace
}  // namespace zarn::test
