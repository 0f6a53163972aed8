// Where options may stand, end to end against a recording server: a command's
// options before, among and after its positional words, a group's own options
// after its command word, the global options anywhere after the program's
// name, "--" ending the options, the later of two values winning; -json with
// no configuration file; the "did you mean" line after an unknown option;
// a key read from standard input with "-file -".
#include <gtest/gtest.h>

#include "e2e/command_cases.h"
#include <google/protobuf/empty.pb.h>

#include "org/zarn/compute/v1/auth.pb.h"
#include "org/zarn/compute/v1/datacenter.pb.h"
#include "org/zarn/compute/v1/sshkey.pb.h"
#include "org/zarn/compute/v1/vm.pb.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// What remains of one run. Both members are held by value, so a test can still inspect them after
// the server and home directory that runAgainst creates have gone out of scope.
struct Outcome {
    RunResult result;
    std::vector<RecordedCall> calls;
};

// One run against a fresh server that answers every call of the method alike.
Outcome runAgainst(const std::vector<std::string>& args, const std::string& method, const MessagePtr& answer) {
    RecordingServer server;
    TempHome home;
    // The server has to be listening before this point, because its address goes into the
    // configuration, and the file has to be written before the program starts and reads it.
    TestContext context = caseContext();
    context.remoteAddr = server.address();
    home.writeConfig(context);
    server.reply(method, *answer);
    Outcome run{home.zarnctl(args).run(), {}};
    // The calls are copied only after run() has returned, so the list is complete for that run and
    // keeps the order in which the server lists its methods.
    for (std::size_t i = 0; i < server.methods().size(); ++i) run.calls.push_back(server.call(i));
    return run;
}

// Brackets keep the word boundaries visible in a failure message: {"vm", "list"} becomes
// "[vm][list]", and an empty argument would still show as "[]".
std::string shown(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& arg : args) line += "[" + arg + "]";
    return line;
}

// Every spelling sends the one request wanted and prints what the first prints.
struct Spellings {
    // The first variant has a special role: its standard output is the text that the later ones
    // are compared with.
    std::vector<std::vector<std::string>> variants;
    // Used twice, to script the server's answer and to check which method the run called.
    std::string method;
    MessagePtr answer;
    MessagePtr wanted;  // the one request every variant sends
};

TEST(OptionsAnywhere, EverySpellingSendsTheSameRequest) {
    const std::string getVm = vmMethod("GetVM");
    const std::string listVms = vmMethod("ListVMs");
    const auto oneVm = message<v1::GetVMResponse>([](auto& r) {
        r.mutable_vm()->set_id("web-1");
        r.mutable_vm()->set_active_state("running");
    });
    const auto machines = message<v1::ListVMsResponse>([](auto& r) { r.add_vms()->set_id("web-1"); });
    // The project is captured by copy in the inner lambda. getWeb1In("p2") yields a request with
    // project "p2" and id "web-1"; the other argument used below, "p-ctx", is the project expected
    // when the command line names none and the context supplies it.
    const auto getWeb1In = [](const std::string& project) {
        return message<v1::GetVMRequest>([project](auto& r) {
            r.set_project_id(project);
            r.set_id("web-1");
        });
    };
    // Each entry groups command lines that must be indistinguishable to the server. Repeated
    // options show the order rule: "-project p1 web-1 -project p2" has to send p2, "-json=false
    // --json" has to print JSON, and "-context nowhere" must do no harm once "-context test"
    // follows.
    const Spellings cases[] = {
        {{{"vm", "get", "-project", "p2", "web-1"},
          {"vm", "get", "web-1", "-project", "p2"},
          {"vm", "get", "web-1", "--project=p2"},
          {"vm", "get", "-project", "p1", "web-1", "-project", "p2"},  // the later value wins
          {"vm", "get", "-project", "p2", "--", "web-1"}},
         getVm, oneVm, getWeb1In("p2")},
        {{{"-json", "vm", "list"},
          {"vm", "-json", "list"},
          {"vm", "list", "-json"},
          {"virtual-machines", "list", "-json=false", "--json"},
          {"vm", "list", "-verbose", "0", "-json", "-project", "p-ctx"}},
         listVms, machines, message<v1::ListVMsRequest>([](auto& r) { r.set_project_id("p-ctx"); })},
        {{{"vm", "get", "web-1", "-context", "test"}, {"-context", "nowhere", "vm", "get", "web-1", "-context", "test"}},
         getVm, oneVm, getWeb1In("p-ctx")},
        {{{"search", "-region", "eu", "data-centers"}, {"search", "data-centers", "-region", "eu"},
          {"search", "-region", "us", "data-centers", "--region=eu"}},
         vmMethod("ListVMDataCenters"), message<v1::ListVMDataCentersResponse>(),
         message<v1::ListVMDataCentersRequest>([](auto& r) { r.add_region_id("eu"); })},
        {{{"dc", "-data-center", "dc-a", "hosts"}, {"dc", "hosts", "-data-center", "dc-a"}},
         rpcName("DataCenterService", "ListHosts"), message<v1::ListHostsResponse>(),
         message<v1::ListHostsRequest>([](auto& r) { r.set_data_center_id("dc-a"); })},
    };
    for (const auto& c : cases) {
        std::string firstOut;
        for (const auto& args : c.variants) {
            SCOPED_TRACE(shown(args));
            // A new server and home for each variant mean that the call count checked below
            // belongs to this command line alone.
            Outcome run = runAgainst(args, c.method, c.answer);
            EXPECT_EQ(run.result.exitCode, 0) << describe(run.result);
            EXPECT_EQ(run.result.err, "");
            // Stops the test here when nothing was sent, since the next lines index calls[0].
            ASSERT_EQ(run.calls.size(), 1u) << describe(run.result);
            EXPECT_EQ(run.calls[0].method, c.method);
            // New() makes an empty message of the same concrete type as the wanted one, so the
            // loop can parse any of the request types without naming them. The caller owns the
            // result, hence the unique_ptr.
            std::unique_ptr<google::protobuf::Message> got(c.wanted->New());
            ASSERT_TRUE(got->ParseFromString(run.calls[0].request));
            // Comparing the parsed messages as text avoids depending on the byte order of
            // serialized fields, and a mismatch prints readable field names.
            EXPECT_EQ(got->ShortDebugString(), c.wanted->ShortDebugString());
            // Comparing addresses finds the first variant, which works because args is a reference
            // to the element and not a copy. That variant is then compared with itself, and the
            // others with it.
            if (&args == &c.variants.front()) firstOut = run.result.out;
            EXPECT_EQ(run.result.out, firstOut);
        }
    }
    // -json wherever it stands means JSON.
    EXPECT_EQ(runAgainst({"vm", "list", "-json"}, listVms, machines).result.out.rfind("[{", 0), 0u);
}

// No expected request is written out here: the first spelling supplies the baseline, and the other
// two must match it byte for byte. The test therefore shows that the position of -role makes no
// difference, not what the request contains.
TEST(OptionsAnywhere, AResourceWordMayBeFollowedByOptionsAndTheRequiredWord) {
    const std::string method = rpcName("AuthService", "AddUserPermission");
    std::string firstOut;
    std::string firstRequest;
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"auth", "add", "-role", "editor", "project", "jane@example.com"},
             std::vector<std::string>{"auth", "add", "project", "-role", "editor", "jane@example.com"},
             std::vector<std::string>{"auth", "add", "project", "jane@example.com", "-role", "editor"},
         }) {
        SCOPED_TRACE(shown(args));
        Outcome run = runAgainst(args, method, message<google::protobuf::Empty>());
        EXPECT_EQ(run.result.exitCode, 0) << describe(run.result);
        ASSERT_EQ(run.calls.size(), 1u);
        // An empty firstRequest marks the first pass, which relies on the request having at least
        // one field set. The comma keeps both assignments under the one if.
        if (firstRequest.empty()) firstRequest = run.calls[0].request, firstOut = run.result.out;
        EXPECT_EQ(run.calls[0].request, firstRequest);
        EXPECT_EQ(run.result.out, firstOut);
    }
}

// The home directory gets no configuration, so key, address and plaintext mode have to come from
// the environment. The check at the end also shows that none of the runs created the file.
TEST(OptionsAnywhere, JsonWithTheKeyInTheEnvironmentAndNoFile) {
    RecordingServer server;
    TempHome home;
    v1::ListVMsResponse machines;
    machines.add_vms()->set_id("web-1");
    // One answer for each run below: two in the loop, one with JSON chosen by the environment, one
    // with the default format.
    for (int i = 0; i < 4; ++i) server.reply(vmMethod("ListVMs"), machines);
    // Returns the prepared command without running it, so that a caller can add another variable
    // first, as the ZARNCTL_JSON run does.
    auto withKey = [&](std::vector<std::string> args) {
        return home.zarnctl(std::move(args))
            .env("ZARNCTL_API_KEY", "ci-key-123456")
            .env("ZARNCTL_REMOTE_ADDR", server.address())
            .env("ZARNCTL_DISABLE_TLS", "true");
    };
    for (const auto& args : {std::vector<std::string>{"-json", "vm", "list", "-project", "shop"},
                             std::vector<std::string>{"vm", "list", "-project", "shop", "-json"}}) {
        RunResult result = withKey(args).run();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out.rfind("[{\"", 0), 0u) << shown(args) << "\n" << result.out;
    }
    RunResult fromEnvironment = withKey({"vm", "list", "-project", "shop"}).env("ZARNCTL_JSON", "true").run();
    EXPECT_EQ(fromEnvironment.out.rfind("[{\"", 0), 0u) << fromEnvironment.out;
    // The control for the runs above: the same command without a request for JSON prints a YAML
    // list, so the JSON there came from the option or the variable.
    RunResult yaml = withKey({"vm", "list", "-project", "shop"}).run();
    EXPECT_EQ(yaml.out.rfind("- ", 0), 0u) << yaml.out;
    EXPECT_FALSE(home.exists(".config/zarn/zarn.yml"));
}

// The error must come from reading the command line: status 2, nothing on standard output and no
// call. The suggestion, where there is one, is the line directly after the error.
TEST(OptionsAnywhere, AnUnknownOptionCloseToAKnownOneGetsASuggestion) {
    // Each entry pairs the option as typed, dash included, with the one to be proposed. "-projct"
    // lacks one letter of "-project", while "-jsno" needs two replaced letters to become "-json".
    const struct {
        std::vector<std::string> args;
        std::string unknown;
        std::string suggestion;  // empty: none
    } cases[] = {
        {{"vm", "list", "-projct"}, "-projct", "-project"},         // within two edits
        {{"vm", "get", "web-1", "-proj"}, "-proj", "-project"},     // a beginning of one
        {{"vm", "list", "-jsno"}, "-jsno", "-json"},                // a global option
        {{"vm", "-contxt", "x", "list"}, "-contxt", "-context"},    // between group and command words
        {{"-verbos", "1", "vm", "list"}, "-verbos", "-verbose"},    // before the group word
        {{"search", "images", "-vcpu", "4"}, "-vcpu", "-vcpus"},    // the group's own option
        {{"vm", "create", "-wiat"}, "-wiat", "-wait"},
        {{"init", "-with-tokn"}, "-with-tokn", "-with-token"},
        {{"vm", "list", "-x"}, "-x", ""},                           // too short to guess
        {{"vm", "list", "-pj"}, "-pj", ""},
        {{"vm", "list", "-zzzzzz"}, "-zzzzzz", ""},                 // close to nothing
        {{"vm", "get", "-machine-type", "m"}, "-machine-type", ""},  // another command's option
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.args));
        RecordingServer server;
        TempHome home;
        TestContext context = caseContext();
        // The configuration points at a working server, so the absence of calls at the end means
        // the program stopped by itself and not that it failed to connect.
        context.remoteAddr = server.address();
        home.writeConfig(context);
        RunResult result = home.zarnctl(c.args).run();
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        const std::string first = "flag provided but not defined: " + c.unknown + "\n";
        // This has to stop the test on a mismatch: substr throws when its start lies beyond the
        // end of the string, which a shorter error text would cause.
        ASSERT_EQ(result.err.rfind(first, 0), 0u) << result.err;
        const std::string rest = result.err.substr(first.size());
        if (c.suggestion.empty()) {
            EXPECT_FALSE(rest.starts_with("did you mean")) << result.err;
        } else {
            EXPECT_EQ(rest.rfind("did you mean \"" + c.suggestion + "\"?\n", 0), 0u) << result.err;
        }
        EXPECT_EQ(result.out, "");
        server.expectNoCalls();
    }
}

TEST_F(CommandTest, AKeyFromStandardInputWithFileDash) {
    // The final newline is part of the value, and the expected request below holds the same
    // string, so the text has to reach the server unchanged.
    const std::string key =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFkt4OyaCLfxsOQR5jNKfJUAo+4vs6YRLGIQhhOSgK+0 one@host\n";
    // One answer is enough, because of the three runs in this test only the first may reach the
    // server.
    server.reply(rpcName("SshKeyService", "CreateSshKey"), v1::SshKey());
    RunResult added = home.zarnctl({"ssh-keys", "add", "-file", "-"}).stdinText(key).run();
    EXPECT_EQ(added.exitCode, 0) << describe(added);
    v1::CreateSshKeyRequest wanted;
    wanted.mutable_ssh_key()->set_public_key(key);
    ASSERT_EQ(server.methods().size(), 1u);
    expectRequest(server, 0, rpcName("SshKeyService", "CreateSshKey"), wanted);

    // Two complete lines, each a valid key by itself. The refusal is status 1, not the 2 of a
    // usage error, because the command line was fine and the input was not.
    RunResult two = home.zarnctl({"ssh-keys", "add", "-file", "-"}).stdinText(key + key).run();
    EXPECT_EQ(two.exitCode, 1) << describe(two);
    EXPECT_EQ(two.err, "standard input holds 2 keys; give a file with one key\n");
    RunResult none = home.zarnctl({"ssh-keys", "add", "-file", "-"}).stdinText("").run();
    EXPECT_EQ(none.exitCode, 1) << describe(none);
    // Still the one call from the first run, so neither the doubled key nor the empty input was
    // sent.
    EXPECT_EQ(server.methods().size(), 1u);
}

// An option that takes a value never takes the next option or the group
// word for it: the run ends as a usage error naming the option, before
// anything is sent or written; after "=" any text is the value.
TEST(OptionsAnywhere, AnOptionWithoutItsValueSendsAndWritesNothing) {
    struct Case {
        std::vector<std::string> args;
        // Kept without a newline because it is used in two ways: as a plain line and inside the
        // JSON error object.
        std::string line;
    };
    const Case cases[] = {
        {{"ssh-keys", "init", "-config"}, "flag needs an argument: -config"},
        {{"projects", "create", "-billing-account", "-dry-run"}, "flag needs an argument: -billing-account"},
        {{"projects", "create", "-billing-account", "-json", "-dry-run"}, "flag needs an argument: -billing-account"},
        {{"vm", "delete", "-project", "--", "web-1"}, "flag needs an argument: -project"},
        {{"-context", "-json", "vm", "list"}, "flag needs an argument: -context"},
        {{"vm", "list", "-project"}, "flag needs an argument: -project"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shown(c.args));
        RecordingServer server;
        TempHome home;
        TestContext context = caseContext();
        context.remoteAddr = server.address();
        home.writeConfig(context);
        // Taken before the run to prove afterwards that the file was left alone. A missing file
        // reads as "" both times.
        const std::string before = home.readFile(".config/zarn/zarn.yml").value_or("");
        RunResult result = home.zarnctl(c.args).stdinText("").run();
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        const std::string json = "{\"error\":{\"message\":\"" + c.line + "\",\"kind\":\"usage\"}}\n";
        // Either form passes, since some of the command lines contain -json. The object can be
        // built by plain concatenation because none of the messages has a character that JSON
        // escapes.
        EXPECT_TRUE(result.err.starts_with(c.line + "\n") || result.err == json) << result.err;
        EXPECT_EQ(result.out, "");
        server.expectNoCalls();
        EXPECT_EQ(home.readFile(".config/zarn/zarn.yml").value_or(""), before);
        // Guards the "-config" case: had the group word been taken as its value, a file named
        // "ssh-keys" could have appeared in the home directory.
        EXPECT_FALSE(home.exists("ssh-keys"));
    }

    // After "=" a word that names an option is the value.
    RecordingServer server;
    TempHome home;
    TestContext context = caseContext();
    context.remoteAddr = server.address();
    home.writeConfig(context);
    server.reply(vmMethod("ListVMs"), v1::ListVMsResponse());
    // The counterpart of the cases above: the value is joined to its option by "=", so "-dry-run"
    // is sent as the project's name.
    RunResult result = home.zarnctl({"vm", "list", "-project=-dry-run"}).run();
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    ASSERT_EQ(server.callCount(), 1u);
    v1::ListVMsRequest sent;
    ASSERT_TRUE(sent.ParseFromString(server.call(0).request));
    EXPECT_EQ(sent.project_id(), "-dry-run");
}

}  // namespace
}  // namespace zarn::test
