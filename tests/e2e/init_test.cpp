// init in line mode, end to end: answers come on standard input (not a
// terminal), the calls go to the recording server, and the file is checked as
// it lies on disk afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "config/config.h"
#include "org/zarn/compute/v1/apikey.pb.h"
#include "org/zarn/compute/v1/auth.pb.h"
#include "org/zarn/compute/v1/billingaccount.pb.h"
#include "org/zarn/compute/v1/project.pb.h"
#include "org/zarn/compute/v1/vm.pb.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

const std::string kVerifyApiKey = rpcName("ApiKeyService", "VerifyApiKey");
const std::string kGetAuth = rpcName("AuthService", "Get");
const std::string kListProjects = rpcName("ProjectService", "ListProjects");
// The data centers that init offers come from the VM service's own listing, so this name belongs
// to VMService and not to DataCenterService.
const std::string kListDataCenters = rpcName("VMService", "ListVMDataCenters");
const std::string kListBillingAccounts = rpcName("BillingAccountService", "ListBillingAccounts");

// One letter, up to 61 characters in the middle and one closing letter or digit: names of 1 to 63
// characters, with no hyphen at the end. The text must match the program's message exactly.
const std::string kFormatMessage =
    "context name must be in resource id format: ^[a-z]([a-z0-9-]{0,61}[a-z0-9])?$";

// Init shows an account as display name and ID, as in "Main ba-1", but shows the ID once when both
// are equal. The tests use one of each kind.
struct Account {
    std::string id;
    std::string displayName;
};

// Scripts the answer to the key check. The ID becomes the name of the stored key and the default
// name of the context. The default time, 1709634030, is 2024-03-05 10:20:30 UTC, which the
// expected outputs spell out.
void scriptVerify(RecordingServer& server, const std::string& id, std::int64_t seconds = 1709634030,
                  std::int32_t nanos = 0) {
    v1::ApiKey key;
    key.set_id(id);
    key.mutable_create_time()->set_seconds(seconds);
    key.mutable_create_time()->set_nanos(nanos);
    server.reply(kVerifyApiKey, key);
}

void scriptProfile(RecordingServer& server) {
    v1::Profile profile;
    profile.set_email_address("ann@example.test");
    server.reply(kGetAuth, profile);
}

// One answer per page; every page but the last names the next by its number.
void scriptProjects(RecordingServer& server, const std::vector<std::vector<std::string>>& pages) {
    // With the pages {alpha} and {beta}, the first answer carries the token "page-2" and the
    // second none, which ends the listing. A list with one empty page still scripts one answer,
    // while a list with no pages would script none and leave the call unanswered.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        v1::ListProjectsResponse page;
        for (const auto& id : pages[i]) page.add_projects()->set_id(id);
        if (i + 1 < pages.size()) page.set_page_token("page-" + std::to_string(i + 2));
        server.reply(kListProjects, page);
    }
}

// This listing is a single answer without a page token, unlike the two paged ones.
void scriptDataCenters(RecordingServer& server, const std::vector<std::string>& ids) {
    v1::ListVMDataCentersResponse answer;
    for (const auto& id : ids) answer.add_data_centers()->set_id(id);
    server.reply(kListDataCenters, answer);
}

void scriptBillingAccounts(RecordingServer& server, const std::vector<std::vector<Account>>& pages) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
        v1::ListBillingAccountsResponse page;
        for (const auto& account : pages[i]) {
            auto* added = page.add_billing_accounts();
            added->set_id(account.id);
            added->set_display_name(account.displayName);
        }
        // The same token scheme as for projects, so a request for the second page can be
        // recognised by "page-2".
        if (i + 1 < pages.size()) page.set_page_token("page-" + std::to_string(i + 2));
        server.reply(kListBillingAccounts, page);
    }
}

// Every part gets a line feed, the last one too, so the result compares directly with a whole file
// or a whole output stream.
std::string lines(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += part + "\n";
    return text;
}

// The server and the home are made anew for each test, but a test that loops over cases shares
// them between its passes. Such loops must use up the scripted answers and mind the files that
// earlier passes left.
class InitTest : public ::testing::Test {
protected:
    // init with the options that send a newly entered key to the recording server.
    RunResult init(const std::string& input, std::vector<std::string> globalOptions = {}) {
        // Global options go in front of the word init; its own options follow it.
        std::vector<std::string> args = globalOptions;
        args.insert(args.end(), {"init", "-remote-addr", server.address(), "-disable-tls"});
        return home.zarnctl(args).stdinText(input).run();
    }

    // Reads the file back through the program's own loader. It uses EXPECT because ASSERT works
    // only in functions returning void. On failure the caller gets an empty Config, so callers
    // check the sizes before indexing.
    Config saved() const {
        auto config = loadConfig(home.configPath());
        EXPECT_TRUE(config.ok()) << (config.ok() ? "" : config.error().text());
        return config.ok() ? *config : Config{};
    }

    // A missing file gives a marker text instead of an empty string, so a comparison with an empty
    // file cannot pass by mistake.
    std::string configText() const { return home.readFile(".config/zarn/zarn.yml").value_or("<missing>"); }

    // A file with two stored keys, the first reaching the recording server, and two contexts.
    std::string writeStoredKeys() {
        // The first key carries its own address and TLS setting, so a run that picks it needs no
        // options to reach the server. The current context is "other", so a run that moves it to
        // "first" can be seen to have done so.
        std::string text = lines({
            "keys:",
            "    - key: key-one",
            "      disable-tls: true",
            "      name: first",
            "      remote-addr: " + server.address(),
            "    - key: key-two",
            "      name: second",
            "configVersion: v0",
            "contexts:",
            "    - name: first",
            "      key: first",
            "      project: old-project",
            "    - name: other",
            "      key: second",
            "current-context: other",
        });
        home.writeFile(".config/zarn/zarn.yml", text, 0600);
        // The exact text is returned so that a test can prove the file was left untouched byte for
        // byte.
        return text;
    }

    // The server is declared before the home, and the helpers above read its address when they
    // build command lines and files.
    RecordingServer server;
    TempHome home;
};

// The whole dialogue with nothing stored: key, project, data center, billing account and name.
// Output, file, calls and requests are each compared in full, so this test fixes the wording and
// the order of every step.
TEST_F(InitTest, NewFileEntersKeyPicksDefaultsAndSavesTheContext) {
    scriptVerify(server, "ak-7f3");
    scriptProfile(server);
    scriptProjects(server, {{"alpha"}, {"beta"}});
    scriptDataCenters(server, {"dc-1", "dc-2"});
    scriptBillingAccounts(server, {{{"ba-1", "Main"}}, {{"ba-2", "ba-2"}}});

    // The input answers in turn: the key, project 2, the data center by its label, billing account
    // 1, and a blank line that accepts the default name. Project 2 is beta, which comes from the
    // second page, so the numbering runs on across pages.
    RunResult result = init("secret-key\n2\ndc-2\n1\n\n", {"-verbose", "1"});

    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const std::string path = home.configPath();
    // The first line and the "authenticated as" line belong to -verbose 1; the runs without it do
    // not print them.
    EXPECT_EQ(result.err, lines({
                              "running zarnctl",
                              "creating new config file " + path,
                              "API key \"ak-7f3\", created at 2024-03-05 10:20:30 +0000 UTC",
                              "authenticated as ann@example.test",
                              "config file saved " + path,
                          }));
    // Questions and chosen answers go to standard output, progress to standard error. Every list
    // ends with an extra entry for skipping, numbered one past the last choice.
    EXPECT_EQ(result.out, lines({
                              "? enter your API key: ",
                              "? Choose a project:",
                              "  1) alpha",
                              "  2) beta",
                              "  3) skip this step",
                              "> ",
                              "v project: beta",
                              "? Choose a data center:",
                              "  1) dc-1",
                              "  2) dc-2",
                              "  3) skip this step",
                              "> ",
                              "v data center: dc-2",
                              "? Choose a billing account:",
                              "  1) Main ba-1",
                              "  2) ba-2",
                              "  3) skip this step",
                              "> ",
                              "v billing account: Main",
                              "? name the config context [ak-7f3]: ",
                              "v context: ak-7f3",
                          }));
    // The typed key must not come back in the dialogue, not even as a confirmation like those that
    // follow the other answers.
    EXPECT_EQ(result.out.find("secret-key"), std::string::npos);

    // The file is compared as text and not through the loader, so the indentation, the order of
    // the fields and the quoting are fixed too. The account is stored by its ID, ba-1, although
    // the dialogue confirmed it as Main.
    EXPECT_EQ(configText(), lines({
                                "keys:",
                                "    - key: secret-key",
                                "      disable-tls: true",
                                "      name: ak-7f3",
                                "      remote-addr: " + server.address(),
                                "configVersion: v0",
                                "contexts:",
                                "    - name: ak-7f3",
                                "      key: ak-7f3",
                                "      billing-account: ba-1",
                                "      data-center: dc-2",
                                "      project: beta",
                                "current-context: ak-7f3",
                            }));
    // The file holds the key in plain text, so only its owner may read or write it.
    EXPECT_EQ(home.fileMode(".config/zarn/zarn.yml"), 0600);

    // All pages of a list are fetched before its question is asked, and the lists come in the
    // order of the questions.
    EXPECT_EQ(server.methods(), (std::vector<std::string>{kVerifyApiKey, kGetAuth, kListProjects, kListProjects,
                                                          kListDataCenters, kListBillingAccounts,
                                                          kListBillingAccounts}));
    // Requests are numbered as the calls came in: 0 is the key check, 1 the profile, 2 and 3 the
    // projects, 4 the data centers, 5 and 6 the billing accounts.
    EXPECT_EQ(server.request<v1::VerifyApiKeyRequest>(0).key(), "secret-key");
    for (std::size_t i : {2, 5}) {
        EXPECT_EQ(server.request<v1::ListProjectsRequest>(i).page_token(), "");
        EXPECT_EQ(server.request<v1::ListProjectsRequest>(i).page_size(), 50);
    }
    // The second request must hand back the token from the first answer; without it the service
    // would start again at page one.
    EXPECT_EQ(server.request<v1::ListProjectsRequest>(3).page_token(), "page-2");
    EXPECT_EQ(server.request<v1::ListBillingAccountsRequest>(6).page_token(), "page-2");
    EXPECT_EQ(server.request<v1::ListBillingAccountsRequest>(6).page_size(), 50);
    // This includes the key check itself, which sends the new key both in the request and as the
    // bearer token.
    for (const auto& call : server.calls()) EXPECT_EQ(call.header("authorization"), "Bearer secret-key") << call.method;
}

// The verified key's line is printed before anything can fail; a failing call
// after it is printed as its status message alone and leaves no file.
TEST_F(InitTest, VerifiedKeyLineShowsTheCreationTimeInUtc) {
    // The time is given as in a protobuf Timestamp: seconds since 1970, which may be negative, and
    // nanoseconds that count forward from there.
    struct Case {
        std::int64_t seconds;
        std::int32_t nanos;
        std::string shown;
    };
    // The fraction is shown without its trailing zeros and vanishes when it is zero: 250000000 ns
    // becomes .25, while 1 ns needs all nine digits. 253402300799 is the last second of the year
    // 9999, the end of the Timestamp range, and -86400 is one day before 1970.
    const Case cases[] = {
        {1709634030, 0, "2024-03-05 10:20:30 +0000 UTC"},
        {1709634030, 250000000, "2024-03-05 10:20:30.25 +0000 UTC"},
        {1709634030, 1, "2024-03-05 10:20:30.000000001 +0000 UTC"},
        {0, 0, "1970-01-01 00:00:00 +0000 UTC"},
        {253402300799, 999999999, "9999-12-31 23:59:59.999999999 +0000 UTC"},
        {-86400, 0, "1969-12-31 00:00:00 +0000 UTC"},
    };
    for (const Case& c : cases) {
        // The quote in the ID must come out escaped, since the message puts the ID in quotes. Each
        // pass scripts its own two answers, which the run uses up.
        scriptVerify(server, "key\"quoted", c.seconds, c.nanos);
        // Failing the profile call ends the run right after the line under test, so no lists or
        // further answers are needed.
        server.fail(kGetAuth, grpc::StatusCode::PERMISSION_DENIED, "profile hidden");
        RunResult result = init("k\n");
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.err, lines({
                                  "creating new config file " + home.configPath(),
                                  "API key \"key\\\"quoted\", created at " + c.shown,
                                  "profile hidden",
                              }));
        // This also keeps the passes alike: with no file left behind, the next one again starts by
        // creating it.
        EXPECT_FALSE(home.exists(".config/zarn/zarn.yml"));
    }
}

// A stored key skips the key check and the key prompt. The name defaults to the key's name, which
// here is also the name of an existing context, so that context is replaced.
TEST_F(InitTest, StoredKeyIsUsedWithoutPromptOrCheckAndReplacesTheContextOfItsName) {
    writeStoredKeys();
    scriptProfile(server);
    // An empty list asks nothing: the output below has no project or data center question, and the
    // input has no line for them.
    scriptProjects(server, {{}});
    scriptDataCenters(server, {});
    scriptBillingAccounts(server, {{{"ba-1", "Main"}, {"ba-2", "ba-2"}}});

    // The init options would point a new key elsewhere; a stored key brings its own.
    RunResult result = home.zarnctl({"init", "-remote-addr", "127.0.0.1:1"}).stdinText("1\nMain ba-1\n\n").run();

    ASSERT_EQ(result.exitCode, 0) << describe(result);
    // The stored keys are offered by name, with adding a new key as the last entry. The second
    // answer is typed as the label "Main ba-1", which works as well as its number.
    EXPECT_EQ(result.out, lines({
                              "Choose or enter an API key",
                              "  1) first",
                              "  2) second",
                              "  3) add a new API key",
                              "> ",
                              "v api key: first",
                              "? Choose a billing account:",
                              "  1) Main ba-1",
                              "  2) ba-2",
                              "  3) skip this step",
                              "> ",
                              "v billing account: Main",
                              "? name the config context [first]: ",
                              "v context: first",
                          }));
    // The file already existed, so nothing is said about creating one, and without -verbose the
    // successful sign-in is not reported either.
    EXPECT_EQ(result.err, "config file saved " + home.configPath() + "\n");
    // There is no key check among the calls: a stored key goes straight to the profile.
    EXPECT_EQ(server.methods(),
              (std::vector<std::string>{kGetAuth, kListProjects, kListDataCenters, kListBillingAccounts}));
    for (const auto& call : server.calls()) EXPECT_EQ(call.header("authorization"), "Bearer key-one") << call.method;

    // The context "first" keeps its place but is written anew, not merged: old-project is gone
    // because no project was chosen this time. The keys and the context "other" stay as they were,
    // and the current context moves to "first".
    EXPECT_EQ(configText(), lines({
                                "keys:",
                                "    - key: key-one",
                                "      disable-tls: true",
                                "      name: first",
                                "      remote-addr: " + server.address(),
                                "    - key: key-two",
                                "      name: second",
                                "configVersion: v0",
                                "contexts:",
                                "    - name: first",
                                "      key: first",
                                "      billing-account: ba-1",
                                "    - name: other",
                                "      key: second",
                                "current-context: first",
                            }));
}

// The service's ID for the new key decides which entry it takes. Since "first" is already stored,
// the new key overwrites that entry and does not add a third.
TEST_F(InitTest, NewKeyWhoseIdIsAStoredNameReplacesThatEntryInPlace) {
    writeStoredKeys();
    scriptVerify(server, "first");
    scriptProfile(server);
    scriptProjects(server, {{}});
    scriptDataCenters(server, {});
    scriptBillingAccounts(server, {{}});

    // The list entry for a new key is chosen by its label, then come the key and the context name.
    // All three service lists are empty and ask nothing.
    RunResult result = init("add a new API key\nfresh-key\nfresh\n");

    ASSERT_EQ(result.exitCode, 0) << describe(result);
    Config config = saved();
    ASSERT_EQ(config.keys.size(), 2u);
    EXPECT_EQ(config.keys[0].name, "first");
    EXPECT_EQ(config.keys[0].apiKey, "fresh-key");
    // The address and the TLS setting come from the options of this run, since they belong to the
    // newly entered key.
    EXPECT_EQ(config.keys[0].remoteAddr, server.address());
    EXPECT_TRUE(config.keys[0].disableTls);
    EXPECT_EQ(config.keys[1].name, "second");
    // The name "fresh" is new, so the context is appended after the two stored ones. The old
    // context "first" still names the key entry "first" and thus now uses the new key.
    ASSERT_EQ(config.contexts.size(), 3u);
    EXPECT_EQ(config.contexts[2].name, "fresh");
    EXPECT_EQ(config.contexts[2].key, "first");
    EXPECT_EQ(config.currentContext, "fresh");
    EXPECT_EQ(server.request<v1::VerifyApiKeyRequest>(0).key(), "fresh-key");
}

TEST_F(InitTest, SkippingEveryStepLeavesOnlyNameAndKey) {
    scriptVerify(server, "ak-1");
    scriptProfile(server);
    scriptProjects(server, {{"alpha"}});
    scriptDataCenters(server, {"dc-1"});
    scriptBillingAccounts(server, {{{"ba-1", "Main"}}});

    // With one entry in each list, skipping is number 2. The middle answer types the label
    // instead, so both ways of skipping are covered.
    RunResult result = init("k\n2\nskip this step\n2\nmine\n");

    ASSERT_EQ(result.exitCode, 0) << describe(result);
    Config config = saved();
    ASSERT_EQ(config.contexts.size(), 1u);
    const ContextConfig& context = config.contexts[0];
    EXPECT_EQ(context.name, "mine");
    EXPECT_EQ(context.key, "ak-1");
    EXPECT_EQ(context.projectId, "");
    EXPECT_EQ(context.dataCenterId, "");
    EXPECT_EQ(context.billingAccountId, "");
    // Skipped fields must be left out of the file, not written as empty values. The key line
    // followed directly by current-context shows that; the loaded values above could not tell the
    // two apart.
    EXPECT_NE(configText().find("    - name: mine\n      key: ak-1\ncurrent-context: mine\n"), std::string::npos)
        << configText();
}

TEST_F(InitTest, ContextNameOutsideTheFormatIsAskedAgain) {
    scriptVerify(server, "Key_Id");  // a default that fails the check itself
    scriptProfile(server);
    scriptProjects(server, {{}});
    scriptDataCenters(server, {});
    scriptBillingAccounts(server, {{}});

    // The blank line takes the default Key_Id, which fails for its capitals and underscore. Upper
    // and under_score fail too, so three refusals make four prompts before fine-name is accepted.
    // The default offered stays the same throughout.
    RunResult result = init("k\n\nUpper\nunder_score\nfine-name\n");

    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const std::string prompt = "? name the config context [Key_Id]: ";
    EXPECT_EQ(result.out, lines({
                              "? enter your API key: ",
                              prompt,
                              kFormatMessage,
                              prompt,
                              kFormatMessage,
                              prompt,
                              kFormatMessage,
                              prompt,
                              "v context: fine-name",
                          }));
    EXPECT_EQ(saved().currentContext, "fine-name");
}

// The input ends one step later in each row, and the calls expected grow with it. Nothing is saved
// before the last answer, so the file must be the same whichever step the input stops at.
TEST_F(InitTest, InputEndingEarlyLeavesTheFileAsItWas) {
    struct Case {
        std::string name;
        bool storedKeys;
        std::string input;
        std::string error;
        std::vector<std::string> calls;
    };
    // The order matters: the first row needs a home without a file, and the later rows write one
    // into the home they share. In the last row the empty lists ask nothing, so two answers lead
    // straight to the name prompt.
    const Case cases[] = {
        {"at the key prompt", false, "", "error prompting for api key: ^D", {}},
        {"at the key list", true, "", "^D", {}},
        {"at the project list", true, "first\n", "^D", {kGetAuth, kListProjects}},
        {"at the context name", true, "1\n1\n", "^D",
         {kGetAuth, kListProjects, kListDataCenters, kListBillingAccounts}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty stands for no file at all, which is also what reading a missing file gives. One
        // comparison therefore covers both "not created" and "not changed".
        std::optional<std::string> before;
        if (c.storedKeys) before = writeStoredKeys();
        // Each row gets its own server, so its list of calls starts empty. The fixture's server
        // should hear nothing, as the last line of the test checks.
        RecordingServer callee;
        if (!c.calls.empty()) {
            scriptProfile(callee);
            scriptProjects(callee, {{"alpha"}});
        }
        // Two expected calls mean that the run stops at the project question. More than two mean
        // that it goes on to the other lists, which then need answers.
        if (c.calls.size() > 2) {
            scriptDataCenters(callee, {});
            scriptBillingAccounts(callee, {{}});
        }
        if (c.storedKeys) {  // the stored key reaches this case's server
            std::string text = *before;
            // The address occurs once in the file, in the first key's entry. The edited text
            // becomes the new reference for the comparison after the run.
            text.replace(text.find(server.address()), server.address().size(), callee.address());
            home.writeFile(".config/zarn/zarn.yml", text, 0600);
            before = text;
        }

        RunResult result = home.zarnctl({"init"}).stdinText(c.input).run();

        EXPECT_EQ(result.exitCode, 1) << describe(result);
        // Just the end is compared, since the first row also reports that it is creating a file.
        EXPECT_TRUE(result.err.ends_with(c.error + "\n")) << result.err;
        EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), before);
        EXPECT_EQ(callee.methods(), c.calls);
    }
    server.expectNoCalls();
}

TEST_F(InitTest, SignalsEndAPromptReadFromAFifo) {
    // A job cancelled while init waits for a line that never comes.
    struct Case {
        // 130 and 143 are 128 plus the signal's number, 2 for SIGINT and 15 for SIGTERM.
        int signal;
        int exitCode;
    };
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        SCOPED_TRACE(c.signal);
        // The home is shared by both passes, and mkfifo fails on a path that exists, so each
        // signal gets a FIFO of its own.
        const std::string fifo = home.file("answers-" + std::to_string(c.signal));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        auto process = home.zarnctl({"init", "-remote-addr", server.address(), "-disable-tls"}).stdinPath(fifo).start();
        // The signal is sent only after the prompt has appeared. Sent earlier, it could arrive
        // before init has begun to read, and the message about the prompt would not be printed.
        ASSERT_TRUE(waitUntil([&] { return process->outSoFar().find("enter your API key") != std::string::npos; }))
            << process->outSoFar() << process->errSoFar();
        process->signal(c.signal);
        RunResult result = process->wait();
        EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
        // An interrupt is reported as ^C where the end of input gives ^D. SIGTERM gets the same
        // text as SIGINT, and the exit code tells them apart.
        EXPECT_TRUE(result.err.ends_with("\nerror prompting for api key: ^C\n")) << result.err;
        EXPECT_FALSE(home.exists(".config/zarn/zarn.yml"));
    }
    server.expectNoCalls();
}

TEST_F(InitTest, ConnectionFailureNamesTheAddressAndTheCause) {
    // The recording server is stopped: its port is closed.
    std::string address;
    {
        RecordingServer stopped;
        // The address is copied out before the block ends, because the server goes away with it.
        address = stopped.address();
    }
    RunResult result = home.zarnctl({"init", "-remote-addr", address, "-disable-tls"}).stdinText("k\n").run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    // The message has two layers: what init was trying to do, then the address and the system's
    // cause.
    EXPECT_TRUE(result.err.ends_with("\ncould not reach zarn: could not connect to " + address +
                                     ": connection refused\n"))
        << result.err;
    EXPECT_FALSE(home.exists(".config/zarn/zarn.yml"));
}

// The answers would be lost: a directory the save cannot write into is
// refused before the first question, nothing asked, called or saved.
TEST_F(InitTest, ADirectoryTheSaveCannotWriteIsRefusedBeforeAnyQuestion) {
    // The cause is the system's own text for the failure, placed after the directory, so the user
    // can see which directory is meant and what to change.
    struct Case {
        std::string name;
        std::string directory;
        std::string cause;
    };
    const std::string locked = home.file("locked");
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    std::vector<Case> cases = {{"a missing directory", home.file("missing"), "no such file or directory"}};
    // The superuser writes into any directory: the case holds for the others only.
    if (::access(locked.c_str(), W_OK) != 0) cases.push_back({"a directory without write permission", locked,
                                                              "permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool withToken : {false, true}) {
            // The -config option moves the file into the directory under test. Both ways of giving
            // the key run, since they take different paths through the start of init.
            std::vector<std::string> args = {"init", "-config", c.directory + "/zarn.yml", "-remote-addr",
                                             server.address(), "-disable-tls"};
            if (withToken) args.push_back("-with-token");
            RunResult result = home.zarnctl(args).stdinText("k\n").run();
            EXPECT_EQ(result.exitCode, 1) << describe(result);
            // The comparison is exact: there is no line about creating a config file before the
            // refusal.
            EXPECT_EQ(result.err, "cannot save the configuration in " + c.directory + ": " + c.cause + "\n");
            EXPECT_EQ(result.out, "");
        }
    }
    server.expectNoCalls();
    ::chmod(locked.c_str(), 0700);
}

TEST_F(InitTest, HelpListsInitsOwnOptionsOnStandardOutputOnly) {
    RunResult asked = home.zarnctl({"init", "-h"}).run();
    RunResult word = home.zarnctl({"help", "init"}).run();
    // The two spellings of the request are held to the same checks and then compared with each
    // other, so neither can drift from the other.
    for (const RunResult& result : {asked, word}) {
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.err, "");
        // The text before the heading is the end of the global help, so this also fixes where
        // init's own section begins.
        EXPECT_NE(result.out.find("command.\n\ninit options:\n  -billing-account string\n"), std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("\n  -with-token\n    \tread the API key from the first line of standard input\n"),
                  std::string::npos)
            << result.out;
    }
    EXPECT_EQ(asked.out, word.out);
    // A usage error of init's options shows the global usage alone.
    RunResult wrong = home.zarnctl({"init", "-nope"}).run();
    // Help that was asked for ends with 0 on standard output; a wrong option ends with 2 and
    // writes to standard error.
    EXPECT_EQ(wrong.exitCode, 2) << describe(wrong);
    EXPECT_EQ(wrong.err.find("init options:"), std::string::npos) << wrong.err;
}

// A service that takes the connection and never answers says nothing of the
// key: the check ends as a refused connection does (after the ten seconds).
TEST_F(InitTest, ASilentServiceAtTheKeyCheckCouldNotBeReached) {
    SilentPort silent;
    RunResult result =
        home.zarnctl({"init", "-with-token", "-remote-addr", silent.address(), "-disable-tls"}).stdinText("k\n").run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    // The limit of ten seconds is part of the message, and the run really waits for it, so this
    // test takes about that long.
    EXPECT_TRUE(result.err.ends_with("\ncould not reach zarn: could not connect to " + silent.address() +
                                     ": no answer within 10s\n"))
        << result.err;
    EXPECT_FALSE(home.exists(".config/zarn/zarn.yml"));
}

TEST_F(InitTest, UnreadableOrUndecodableFileIsNeverOverwritten) {
    struct Case {
        std::string name;
        std::string content;
        std::string error;
    };
    // The first file is not valid YAML. The second is valid, but has a word where a boolean
    // belongs, so it fails only when the values are decoded.
    const Case cases[] = {
        {"malformed yaml", "keys: [unclosed\n", "could not load configuration: "},
        {"value of the wrong kind", "keys:\n    - key: k\n      disable-tls: maybe\n", "could not load configuration: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        home.writeFile(".config/zarn/zarn.yml", c.content, 0600);
        RunResult result = init("k\n");
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        // What follows the prefix is the detail of the failure and is left open.
        EXPECT_TRUE(result.err.starts_with(c.error)) << result.err;
        // A user's damaged file may still hold keys worth rescuing, so it must survive exactly as
        // it was, and no question is asked before the refusal.
        EXPECT_EQ(configText(), c.content);
        EXPECT_EQ(result.out, "");
    }

    // A path that cannot be read as a file at all.
    std::filesystem::remove(home.configPath());
    // A directory at the file's path is neither a missing file nor an unreadable text. Init must
    // not treat it as missing and go on to create a file there.
    std::filesystem::create_directory(home.configPath());
    RunResult result = init("k\n");
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "could not load configuration: " + home.configPath() + " is not a regular file\n");
    EXPECT_TRUE(std::filesystem::is_directory(home.configPath()));
    server.expectNoCalls();
}

// A refused key shows the status code along with the message, so the user can see why. The calls
// after the key check show the message alone.
TEST_F(InitTest, RejectedKeyShowsTheWholeStatusText) {
    server.fail(kVerifyApiKey, grpc::StatusCode::UNAUTHENTICATED, "unknown key");
    RunResult result = init("bad-key\n");
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, lines({
                              "creating new config file " + home.configPath(),
                              "invalid api key: rpc error: code = Unauthenticated desc = unknown key",
                          }));
    EXPECT_FALSE(home.exists(".config/zarn/zarn.yml"));
}

TEST_F(InitTest, ConnectionFailureIsWrapped) {
    // TLS without usable roots fails before any connecting.
    RunResult result = home.zarnctl({"init", "-remote-addr", server.address()})
                           .env("SSL_CERT_FILE", home.file("no-such-bundle.pem"))
                           .stdinText("k\n")
                           .run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    // The wrapped text ends with a colon and a space, after which the system's reason for the
    // failed open follows; that reason is not compared. The server must see no call, since the
    // roots are loaded before connecting.
    const std::string wrapped = "\ncould not reach zarn: could not get system cert pool for tls connection: open " +
                                home.file("no-such-bundle.pem") + ": ";
    EXPECT_NE(result.err.find(wrapped), std::string::npos) << result.err;
    server.expectNoCalls();
}

TEST_F(InitTest, FailingListPageIsPrintedAsItsStatusMessage) {
    std::string before = writeStoredKeys();
    scriptProfile(server);
    v1::ListProjectsResponse first;
    first.add_projects()->set_id("alpha");
    // The token makes init ask for a second page, and that page fails. The project already
    // received must not be offered as if it were the whole list.
    first.set_page_token("page-2");
    server.reply(kListProjects, first);
    server.fail(kListProjects, grpc::StatusCode::INTERNAL, "projects are resting");

    // No address option is needed: the stored key "first" brings the server's address with it.
    RunResult result = home.zarnctl({"init"}).stdinText("first\n").run();

    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "projects are resting\n");
    EXPECT_EQ(configText(), before);
}

}  // namespace
}  // namespace zarn::test

namespace zarn::test {
namespace {

// init without questions: the key from standard input, the answers from
// options (each checked against the service's list), the rest skipped.
class InitWithoutQuestions : public InitTest {
protected:
    // Unlike init in the base class, the options come after the word init and -with-token is
    // always set, so the first input line is the key.
    RunResult initWith(const std::string& input, std::vector<std::string> options) {
        std::vector<std::string> args = {"init", "-with-token", "-remote-addr", server.address(), "-disable-tls"};
        args.insert(args.end(), options.begin(), options.end());
        return home.zarnctl(args).stdinText(input).run();
    }
};

TEST_F(InitWithoutQuestions, AnsweredByOptionsAndCheckedInTheSavedFile) {
    scriptVerify(server, "ak-ci");
    scriptProfile(server);
    // The wanted project is on the second page, so the check of the option must read on past the
    // first answer.
    scriptProjects(server, {{"alpha"}, {"shop"}});
    scriptDataCenters(server, {"dc-1", "dc-2"});
    scriptBillingAccounts(server, {{{"ba-1", "Main"}}});

    // Options may follow init's own word in any order, the global ones too.
    RunResult result = initWith("  ci-secret-key \r\n", {"-project", "shop", "-data-center", "dc-2", "-billing-account",
                                                         "ba-1", "-name", "ci", "-verbose", "0"});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out, "");  // nothing asked
    // The key is stored without the spaces and the carriage return around it in the input. The
    // context has the name given by the option, while the key entry keeps the ID from the service.
    EXPECT_EQ(configText(), lines({
                                "keys:",
                                "    - key: ci-secret-key",
                                "      disable-tls: true",
                                "      name: ak-ci",
                                "      remote-addr: " + server.address(),
                                "configVersion: v0",
                                "contexts:",
                                "    - name: ci",
                                "      key: ak-ci",
                                "      billing-account: ba-1",
                                "      data-center: dc-2",
                                "      project: shop",
                                "current-context: ci",
                            }));
    EXPECT_EQ(home.fileMode(".config/zarn/zarn.yml"), 0600);
    EXPECT_EQ(server.request<v1::VerifyApiKeyRequest>(0).key(), "ci-secret-key");
}

TEST_F(InitWithoutQuestions, ASkippedQuestionCallsNothingAndTheContextTakesTheKeyName) {
    scriptVerify(server, "ak-ci");
    scriptProfile(server);
    // No options at all: each list is needed only to check an answer, so without answers there is
    // nothing to fetch, and init does not fall back to asking.
    RunResult result = initWith("ci-secret-key\n", {});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out, "");
    // The key is still checked and the profile still read, so a bad key cannot be saved this way.
    EXPECT_EQ(server.methods(), (std::vector<std::string>{kVerifyApiKey, kGetAuth}));
    Config config = saved();
    ASSERT_EQ(config.contexts.size(), 1u);
    EXPECT_EQ(config.contexts[0].name, "ak-ci");
    EXPECT_EQ(config.contexts[0].projectId, "");
    EXPECT_EQ(config.currentContext, "ak-ci");
}

TEST_F(InitWithoutQuestions, RefusalsSaveNothingAndLeaveTheFileAsItWas) {
    // The file already exists, so the expected errors have no line about creating one, and the
    // comparison after each row covers existing keys and contexts.
    const std::string before = writeStoredKeys();
    const std::string kVerifiedLine = "API key \"ak-ci\", created at 2024-03-05 10:20:30 +0000 UTC\n";
    struct Case {
        std::string name;
        std::string input;
        std::vector<std::string> options;
        // Run just before its own row, not when the table is built. The rows share one server, and
        // answers scripted ahead could be used by the wrong row.
        std::function<void()> script;
        std::string err;
    };
    // The first three rows fail before any call and script nothing. The others get past the key
    // check, so its line comes first in their errors. The last row gives the display name Main,
    // which is refused: the option takes the account's ID, ba-1.
    const Case cases[] = {
        {"empty standard input", "", {}, [] {}, "no API key on standard input\n"},
        {"a blank first line", " \n", {}, [] {}, "no API key on standard input\n"},
        {"a context name outside the format, before any call", "k\n", {"-name", "Bad_Name"}, [] {},
         kFormatMessage + "\n"},
        {"a project the service does not list", "k\n", {"-project", "nope"},
         [this] {
             scriptVerify(server, "ak-ci");
             scriptProfile(server);
             scriptProjects(server, {{"alpha"}});
         },
         kVerifiedLine + "unknown project \"nope\"\n"},
        {"a data center the service does not list", "k\n", {"-data-center", "dc-9"},
         [this] {
             scriptVerify(server, "ak-ci");
             scriptProfile(server);
             scriptDataCenters(server, {"dc-1"});
         },
         kVerifiedLine + "unknown data center \"dc-9\"\n"},
        {"a billing account the service does not list", "k\n", {"-billing-account", "Main"},
         [this] {
             scriptVerify(server, "ak-ci");
             scriptProfile(server);
             scriptBillingAccounts(server, {{{"ba-1", "Main"}}});
         },
         kVerifiedLine + "unknown billing account \"Main\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        RunResult result = initWith(c.input, c.options);
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(configText(), before);
        // Each row must use up its answers here, so none is left over for the next one.
        server.expectScriptDone();
    }
}

// Options answer their own questions in the ordinary dialogue too. The project is checked against
// the list, but its question is not shown.
TEST_F(InitWithoutQuestions, WithoutTheTokenOnlyTheUnansweredQuestionsAreAsked) {
    scriptVerify(server, "ak-7f3");
    scriptProfile(server);
    scriptProjects(server, {{"alpha", "shop"}});
    scriptDataCenters(server, {"dc-1"});
    scriptBillingAccounts(server, {{{"ba-1", "Main"}}});
    // The piped answers no longer shift when the service holds a project.
    RunResult result = home.zarnctl({"init", "-remote-addr", server.address(), "-disable-tls", "-project", "shop"})
                           .stdinText("secret-key\n1\n1\nmine\n")
                           .run();
    // The input lines are the key, data center 1, billing account 1 and the name. If the project
    // were still asked, the first 1 would pick alpha and every later answer would move by one
    // question.
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out.find("Choose a project"), std::string::npos) << result.out;
    Config config = saved();
    ASSERT_EQ(config.contexts.size(), 1u);
    EXPECT_EQ(config.contexts[0].name, "mine");
    EXPECT_EQ(config.contexts[0].projectId, "shop");
    EXPECT_EQ(config.contexts[0].dataCenterId, "dc-1");
    EXPECT_EQ(config.contexts[0].billingAccountId, "ba-1");
}

}  // namespace
}  // namespace zarn::test
