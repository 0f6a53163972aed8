// Key entries whose key the keyring keeps, against a Secret Service of the
// tests' own on a real session bus (dbus-run-session): init keeps the key
// there and writes the entry without it, the next run reads it back, config
// delete removes it; a bus without the service and a locked collection with
// nobody at a terminal are refused with the file untouched and nothing sent.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/emulator.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

const std::string kFakeService = std::string(ZARN_SOURCE_DIR) + "/tests/support/fake_secret_service.py";

// tests/support/fake_secret_service.py under dbus-run-session: a session bus
// of its own, gone when the service ends.
class SecretService {
public:
    // Every test asserts ready() before it uses address(), because the outcome of the wait is not
    // looked at here: a service that did not come up shows only as an empty address or a zero pid.
    explicit SecretService(const std::string& state, std::vector<std::string> options = {}) {
        // The "--" ends dbus-run-session's own options, so that --state and the extra options
        // reach the script.
        std::vector<std::string> args{"--", "/usr/bin/python3", kFakeService, "--state", state};
        args.insert(args.end(), options.begin(), options.end());
        process_ = Command(located("dbus-run-session"), args).timeout(std::chrono::seconds(120)).start();
        // The address and pid are read from one snapshot taken after this wait, so the service has
        // to print both before its "ready" line. The newline is part of the match, so a
        // half-written line does not count.
        waitUntil([&] { return process_->outSoFar().find("ready\n") != std::string::npos; });
        const std::string out = process_->outSoFar();
        address_ = valueOf(out, "address ");
        std::string pid = valueOf(out, "pid ");
        // std::stoi throws on empty text, so a missing pid becomes 0, which ready() and the
        // destructor both take as no service.
        servicePid_ = pid.empty() ? 0 : std::stoi(pid);
    }
    // The signal goes to the service itself; dbus-run-session ends its bus and exits once its
    // program has ended. The check for a positive pid matters because kill(0, ...) would signal
    // the test's own process group. A test declares its TempHome before the service, so wait()
    // returns before the directory with the state file goes.
    ~SecretService() {
        if (servicePid_ > 0) ::kill(servicePid_, SIGTERM);
        process_->wait();
    }

    bool ready() const { return !address_.empty() && servicePid_ > 0; }
    std::string describeStart() const { return process_->outSoFar() + process_->errSoFar(); }
    const std::string& address() const { return address_; }

private:
    // Takes the text from the end of the label's first occurrence to the end of that line: in "pid
    // 42\nready\n" the label "pid " ends at 4 and the newline is at 6, which gives "42". A missing
    // label gives an empty string. Without a newline the count is huge and substr stops at the end
    // of the text.
    static std::string valueOf(const std::string& out, const std::string& label) {
        auto at = out.find(label);
        if (at == std::string::npos) return {};
        at += label.size();
        return out.substr(at, out.find('\n', at) - at);
    }

    std::unique_ptr<Process> process_;
    std::string address_;
    // Read from the output, not from process_, which is dbus-run-session and has another pid.
    pid_t servicePid_ = 0;
};

// The fake's stored items, as JSON text.
std::string storedItems(const TempHome& home) { return home.readFile("secrets.json").value_or(""); }

// A home whose one context "ci" takes its API key from the keyring entry
// "emulator", and the fake's store holding that key.
void writeKeyringHome(const TempHome& home, const std::string& remoteAddr, const std::string& apiKey) {
    // The entry's name here and the "key-entry" attribute in the store below must be the same
    // word, or the lookup finds no item.
    home.writeFile(".config/zarn/zarn.yml",
                   "keys:\n    - key-store: keyring\n      disable-tls: true\n      name: emulator\n"
                   "      remote-addr: " + remoteAddr +
                       "\nconfigVersion: v0\ncontexts:\n    - name: ci\n      key: emulator\ncurrent-context: ci\n",
                   0600);
    // The key is pasted into the JSON as it is, so it must hold no quote or backslash. Tests call
    // this before they start the service on the same file.
    home.writeFile("secrets.json",
                   "[{\"attributes\": {\"application\": \"zarnctl\", \"key-entry\": \"emulator\"}, \"label\": \"k\", "
                   "\"secret\": \"" + apiKey + "\"}]");
}

// The steps share one home and one service, and each builds on what the one before left: init
// fills both stores, the listing reads them, and the deletion empties them.
TEST(Keyring, InitKeepsTheKeyThereTheNextRunReadsItAndDeleteRemovesIt) {
    Emulator emulator;
    ASSERT_TRUE(emulator.started()) << emulator.describeStart();
    registerSecret(emulator.apiKey());
    TempHome home;
    SecretService service(home.file("secrets.json"));
    ASSERT_TRUE(service.ready()) << service.describeStart();

    // The key goes in through standard input, so it does not stand among the arguments. -name
    // names the context only; the key entry is called "emulator", as the checks below expect.
    RunResult init = home.zarnctl({"init", "-with-token", "-store", "keyring", "-name", "ci", "-remote-addr",
                                   emulator.address(), "-disable-tls"})
                         .env("DBUS_SESSION_BUS_ADDRESS", service.address())
                         .stdinText(emulator.apiKey() + "\n")
                         .run();
    ASSERT_EQ(init.exitCode, 0) << describe(init);
    auto file = home.readFile(".config/zarn/zarn.yml");
    ASSERT_TRUE(file);
    EXPECT_NE(file->find("    - key-store: keyring\n"), std::string::npos) << *file;
    // Finding the key-store line is not enough: an init that wrote the key to both places would
    // pass that check, so the key's text must also be absent from the file.
    EXPECT_EQ(file->find(emulator.apiKey()), std::string::npos) << *file;
    const std::string items = storedItems(home);
    // This compares text, not parsed JSON, so it depends on the attribute order and the spacing
    // with which the fake writes its store.
    EXPECT_NE(items.find("\"attributes\": {\"application\": \"zarnctl\", \"key-entry\": \"emulator\"}"),
              std::string::npos)
        << items;
    EXPECT_NE(items.find(emulator.apiKey()), std::string::npos) << items;

    RunResult listed = home.zarnctl({"-debug", "projects", "list"}).env("DBUS_SESSION_BUS_ADDRESS", service.address()).run();
    EXPECT_EQ(listed.exitCode, 0) << describe(listed);
    // The debug line names the source of the key, which a successful listing alone would not show.
    EXPECT_NE(listed.err.find("API key of key entry \"emulator\" from the keyring\n"), std::string::npos) << listed.err;
    // This run gets no bus address and must still name the key store: config list answers from the
    // file without asking the keyring.
    RunResult shown = home.zarnctl({"config", "list", "-json"}).run();
    EXPECT_EQ(shown.out, "[{\"name\":\"ci\",\"key\":\"emulator\",\"keyStore\":\"keyring\",\"current\":true}]\n");

    // Another context becomes the current one, so that ci may go.
    std::string other = *file;
    // The new context is added to the end of the contexts list, which works because the
    // current-context line follows that list directly.
    replaceAll(other, "current-context: ci\n",
               "    - name: other\n      key: other-key\ncurrent-context: other\n");
    // The second context has a key entry of its own, so no remaining context uses "emulator" once
    // ci is gone.
    replaceAll(other, "keys:\n", "keys:\n    - key: other-secret-key\n      name: other-key\n");
    home.writeFile(".config/zarn/zarn.yml", other, 0600);
    // The deletion needs the bus address as well, since it has to remove the item from the keyring
    // and not just the entry from the file.
    RunResult removed = home.zarnctl({"config", "delete", "ci"}).env("DBUS_SESSION_BUS_ADDRESS", service.address()).run();
    EXPECT_EQ(removed.exitCode, 0) << describe(removed);
    EXPECT_EQ(storedItems(home), "[]");
    // The word stood both as the entry's name and as ci's key, so its absence shows that both are
    // gone.
    EXPECT_EQ(home.readFile(".config/zarn/zarn.yml")->find("emulator"), std::string::npos);
}

TEST(Keyring, NoServiceOrALockedCollectionIsRefusedAndNothingChanges) {
    Emulator emulator;
    ASSERT_TRUE(emulator.started()) << emulator.describeStart();
    registerSecret(emulator.apiKey());
    const std::string prefix = "could not get the API key of key entry \"emulator\": ";

    // No Secret Service on the bus: init saves nothing, the file's bytes stay.
    {
        TempHome home;
        // The trailing comment is there to catch a rewrite: a file that was loaded and saved again
        // with the same content would most likely lose it, and the byte comparison would fail.
        const std::string before = "configVersion: v0\ncontexts: []\n# kept as it is\n";
        home.writeFile(".config/zarn/zarn.yml", before, 0600);
        SecretService absent(home.file("secrets.json"), {"--absent"});
        // Even with --absent the script reports an address and a pid, so ready() holds: the bus is
        // up and only the Secret Service is missing from it.
        ASSERT_TRUE(absent.ready()) << absent.describeStart();
        RunResult init = home.zarnctl({"init", "-with-token", "-store", "keyring", "-remote-addr",
                                       emulator.address(), "-disable-tls"})
                             .env("DBUS_SESSION_BUS_ADDRESS", absent.address())
                             .stdinText(emulator.apiKey() + "\n")
                             .run();
        EXPECT_EQ(init.exitCode, 1) << describe(init);
        EXPECT_TRUE(init.err.ends_with(prefix + "no Secret Service on the session bus (org.freedesktop.secrets)\n"))
            << init.err;
        EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), before);
        // No session bus at all.
        RunResult noBus = home.zarnctl({"init", "-with-token", "-store", "keyring", "-remote-addr",
                                        emulator.address(), "-disable-tls"})
                              .stdinText(emulator.apiKey() + "\n")
                              .run();
        // The bus of `absent` still runs, but this run was not told its address, so the cause
        // differs from the one above.
        EXPECT_EQ(noBus.exitCode, 1) << describe(noBus);
        EXPECT_TRUE(noBus.err.ends_with(prefix + "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)\n"))
            << noBus.err;
        EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), before);
    }

    // A keyring entry whose store is missing or locked: nothing is sent.
    SilentPort silent;
    TempHome home;
    // The store does hold the right key, so the refusals below come from the service's state and
    // not from a missing item.
    writeKeyringHome(home, silent.address(), emulator.apiKey());
    {
        // The block ends this service before the locked one starts on the same state file.
        SecretService absent(home.file("secrets.json"), {"--absent"});
        ASSERT_TRUE(absent.ready()) << absent.describeStart();
        RunResult listed = home.zarnctl({"projects", "list", "-json"}).env("DBUS_SESSION_BUS_ADDRESS", absent.address()).run();
        EXPECT_EQ(listed.exitCode, 1) << describe(listed);
        // The entry's name is quoted inside a JSON string, so the output itself holds a backslash
        // before each of those quotes.
        EXPECT_EQ(listed.err, "{\"error\":{\"message\":\"could not get the API key of key entry \\\"emulator\\\": "
                                  "no Secret Service on the session bus (org.freedesktop.secrets)\",\"kind\":\"config\"}}\n");
    }
    SecretService locked(home.file("secrets.json"), {"--locked"});
    ASSERT_TRUE(locked.ready()) << locked.describeStart();
    RunResult listed = home.zarnctl({"projects", "list"}).env("DBUS_SESSION_BUS_ADDRESS", locked.address()).run();
    EXPECT_EQ(listed.exitCode, 1) << describe(listed);
    EXPECT_EQ(listed.err, prefix + "the keyring is locked and no terminal is there to unlock it\n");
    // Counted once at the end, this covers the run without a service and the run with the locked
    // one.
    EXPECT_EQ(silent.connectionsTaken(), 0);
}

// What a faulty or hostile service answers is refused with a cause, and no
// secret it sends is shown.
TEST(Keyring, FaultyAnswersAreRefusedBeforeAnythingIsSent) {
    SilentPort silent;
    const std::string entry =
        "keys:\n    - key-store: keyring\n      disable-tls: true\n      name: vault\n      remote-addr: " +
        silent.address() + "\nconfigVersion: v0\ncontexts:\n    - name: ci\n      key: vault\ncurrent-context: ci\n";
    // The front part of a stored item, left open after the label; a case adds the secret and
    // closes the object.
    const std::string item = "{\"attributes\": {\"application\": \"zarnctl\", \"key-entry\": \"vault\"}, \"label\": \"k\", ";
    // Only the printable start of the last case's secret is registered, without the control
    // sequence that follows it there.
    registerSecret("secret-with-an-escape");
    struct Case {
        std::string name;
        std::string items;  // the fake's stored items
        std::vector<std::string> options;
        // All of standard error, without its final newline.
        std::string error;
    };
    const Case cases[] = {
        {"no item", "[]", {},
         "could not get the API key of key entry \"vault\": the keyring holds no item with application=zarnctl and "
         "key-entry=vault"},
        {"another entry's item only",
         "[{\"attributes\": {\"application\": \"zarnctl\", \"key-entry\": \"other\"}, \"label\": \"k\", \"secret\": "
         "\"abcdefgh\"}]",
         {},
         "could not get the API key of key entry \"vault\": the keyring holds no item with application=zarnctl and "
         "key-entry=vault"},
        {"answers of the wrong types", "[" + item + "\"secret\": \"abcdefgh\"}]", {"--hostile", "wrong-types"},
         "could not get the API key of key entry \"vault\": the Secret Service sent an answer of the wrong form"},
        {"a secret with a control byte", "[" + item + "\"secret\": \"secret-with-an-escape\\u001b[2J\"}]", {},
         "the API key of key entry \"vault\" holds a character that is not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        home.writeFile(".config/zarn/zarn.yml", entry, 0600);
        // Written before the service starts, since the file is its state.
        home.writeFile("secrets.json", c.items);
        SecretService service(home.file("secrets.json"), c.options);
        ASSERT_TRUE(service.ready()) << service.describeStart();
        RunResult listed = home.zarnctl({"projects", "list"}).env("DBUS_SESSION_BUS_ADDRESS", service.address()).run();
        EXPECT_EQ(listed.exitCode, 1) << describe(listed);
        EXPECT_EQ(listed.err, c.error + "\n");
    }
    EXPECT_EQ(silent.connectionsTaken(), 0);

    // No default collection to keep a new key in: init saves nothing.
    Emulator emulator;
    // A working emulator instead of the silent port, so that an unreachable service cannot be the
    // reason why init fails.
    ASSERT_TRUE(emulator.started()) << emulator.describeStart();
    registerSecret(emulator.apiKey());
    TempHome home;
    SecretService service(home.file("secrets.json"), {"--hostile", "no-default"});
    ASSERT_TRUE(service.ready()) << service.describeStart();
    RunResult init = home.zarnctl({"init", "-with-token", "-store", "keyring", "-remote-addr", emulator.address(),
                                   "-disable-tls"})
                         .env("DBUS_SESSION_BUS_ADDRESS", service.address())
                         .stdinText(emulator.apiKey() + "\n")
                         .run();
    EXPECT_EQ(init.exitCode, 1) << describe(init);
    EXPECT_TRUE(init.err.ends_with("could not get the API key of key entry \"emulator\": the keyring has no default "
                                   "collection\n"))
        << init.err;
    // The home had no configuration before, so even an empty or partial file left by init would
    // fail this.
    EXPECT_FALSE(home.exists(".config/zarn/zarn.yml"));
}

TEST(Keyring, ALockedCollectionIsUnlockedThroughThePromptFromATerminal) {
    if (!installed("script")) GTEST_SKIP() << "script (bsdutils) is not installed";
    Emulator emulator;
    ASSERT_TRUE(emulator.started()) << emulator.describeStart();
    registerSecret(emulator.apiKey());
    TempHome home;
    writeKeyringHome(home, emulator.address(), emulator.apiKey());
    SecretService locked(home.file("secrets.json"), {"--locked"});
    ASSERT_TRUE(locked.ready()) << locked.describeStart();
    // script gives the run a pseudo-terminal as its standard input.
    RunResult listed = Command(located("script"), {"-qec", std::string(ZARNCTL_BIN) + " projects list", "/dev/null"})
                           .home(home.path())
                           .env("DBUS_SESSION_BUS_ADDRESS", locked.address())
                           .scanForSecrets()
                           .run();
    EXPECT_EQ(listed.exitCode, 0) << describe(listed);
    // A pseudo-terminal merges both output streams and ends lines in CRLF, so the check looks for
    // a piece within one line rather than for the exact output.
    EXPECT_NE(listed.out.find("projects: []"), std::string::npos) << describe(listed);
}

}  // namespace
}  // namespace zarn::test
