/*
 * Runs the zarnctl binary in a temporary home against a scripted server and compares its exit
 * status, output and requests with what a case expects. The expected texts are built with
 * placeholders, because the home path and the server address are known only once a run is being
 * set up; runCase and CommandTest::dispatcherLines fill them in. The configuration and the answers
 * must be in place before the command starts, and the requests are checked afterwards from the
 * server's record.
 */
#include "e2e/command_cases.h"

#include "core/error.h"
#include "render/json_text.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

namespace zarn::test {
namespace {

namespace pb = google::protobuf;

// The leading newline leaves a blank line above the heading when the text before it ends its own
// line.
std::string globalOptionBlock(const std::string& home) { return "\nglobal options:\n" + globalOptionListing(home); }

}  // namespace

bool isDevelopmentBuild() {
    // One run of `zarnctl version` fills the static, and the rest of the process reuses it.
    // Searching back from position 0 makes this a prefix test.
    static const bool development = [] {
        TempHome home;
        return home.zarnctl({"version"}).run().out.rfind("zarnctl version dev,", 0) == 0;
    }();
    return development;
}

std::string globalOptionListing(const std::string& home) {
    std::string block =
        "  -columns string\n"
        "    \ttable columns, by the field names of the JSON form, comma-separated\n"
        "  -config string\n"
        "    \tthe path to a config file to use (env: ZARNCTL_CONFIG) (default \"" +
        home + "/.config/zarn/zarn.yml\")\n"
        "  -context string\n"
        "    \tthe name of a config context to use (env: ZARNCTL_CONTEXT)\n"
        "  -debug\n"
        "    \twrite a trace of the calls to standard error, secrets redacted (env: ZARNCTL_DEBUG)\n"
        "  -debug-file string\n"
        "    \tappend the trace of the calls to this file instead\n"
        "  -jq string\n"
        "    \tfilter the JSON answer with a jq expression (strings print raw)\n"
        "  -json\n"
        "    \tjson output (env: ZARNCTL_JSON)\n"
        "  -no-header\n"
        "    \tprint tables without their header row\n"
        "  -o string\n"
        "    \tshort for -output\n"
        "  -output string\n"
        "    \toutput format: yaml, json or table (env: ZARNCTL_OUTPUT)\n"
        "  -retries int\n"
        "    \tattempts after a read the service could not serve (env: ZARNCTL_RETRIES) (default 3)\n";
    // The options are listed in name order, so -session belongs between -retries and -verbose;
    // added at the end it would break the exact comparisons.
    if (isDevelopmentBuild()) {
        block +=
            "  -session string\n"
            "    \ttemporary authentication session token (env: ZARNCTL_SESSION)\n";
    }
    return block +
           "  -verbose int\n"
           "    \toutput verbosity 0-2\n"
           "  -version\n"
           "    \tshow the version of zarnctl\n";
}

// The address is still the @ADDR@ placeholder in the result, so a test that compares the text
// directly needs dispatcherLines instead.
std::string verbose2Preamble(const std::string& progress) {
    // The connection opens at the first call, after the command's progress line.
    return "running zarnctl\nusing context test\n" + progress + "tls disabled\ndialing " + std::string(kServerAddress) +
           "\n";
}

MessagePtr parseText(std::unique_ptr<pb::Message> empty, std::string_view body) {
    // The failure is recorded but not fatal: the caller still gets a message that is not null,
    // possibly incomplete.
    if (!pb::TextFormat::ParseFromString(std::string(body), empty.get()))
        ADD_FAILURE() << "bad " << empty->GetTypeName() << " text: " << body;
    return MessagePtr(std::move(empty));
}

Answer failure(std::string method, grpc::StatusCode code, std::string message) {
    // The null response is what marks a failure: runCase scripts server.fail for it, and
    // asJsonError considers only such answers.
    return Answer{std::move(method), nullptr, code, std::move(message)};
}

TestContext caseContext() {
    TestContext context;
    context.project = "p-ctx";
    context.dataCenter = "dc-ctx";
    context.billingAccount = "ba-ctx";
    return context;
}

namespace {

bool asksForJson(const CommandCase& c) {
    // Only the first argument counts, so a case that puts another global option before -json has
    // its expected error compared as plain text.
    if (c.context.outputFormat == "json") return true;
    // -json among the global options; one left after the arguments is a word.
    return !c.args.empty() && (c.args.front() == "-json" || c.args.front() == "--json");
}

// With JSON output an error is one object on standard error: the text line
// (the first line of the text form) as its message, a usage error for status
// 2, a service error with its status name when a scripted failure says it.
std::string asJsonError(const CommandCase& c, const std::string& err) {
    // A case may also spell out the JSON object itself; it is then left as written, as is the
    // output of a successful run.
    if (err.empty() || c.exitCode == 0 || err.find("{\"error\"") != std::string::npos || !asksForJson(c)) return err;
    const std::string message = err.substr(0, err.find('\n'));
    std::string kind = c.exitCode == 2 ? "usage" : "local";
    std::string code;
    // With exit status 1 and the text "no such vm\n", an answer that failed with the message "no
    // such vm" gives kind "service" and that answer's status name. Without such an answer the kind
    // stays "local" and no code is written.
    for (const Answer& answer : c.answers) {
        if (!answer.response && answer.message == message && c.exitCode == 1) {
            kind = "service";
            code = rpcCodeName(answer.code);
        }
    }
    std::string object = "{\"error\":{\"message\":";
    appendJsonString(object, message);
    object += ",\"kind\":\"" + kind + "\"";
    if (!code.empty()) object += ",\"code\":\"" + code + "\"";
    return object + "}}\n";
}

}  // namespace

void runCase(const CommandCase& c) {
    SCOPED_TRACE("case: " + c.name);
    RecordingServer server;
    TempHome home;
    TestContext context = c.context;
    context.remoteAddr = server.address();
    home.writeConfig(context);
    for (const Answer& answer : c.answers) {
        if (answer.response) {
            server.reply(answer.method, *answer.response);
        } else {
            server.fail(answer.method, answer.code, answer.message);
        }
    }

    for (const auto& [path, content] : c.files) home.writeFile(path, content);
    std::vector<std::string> args = c.args;
    for (auto& arg : args) replaceAll(arg, kHomePath, home.path());

    Command command = home.zarnctl(args);
    for (const auto& secret : c.secretsOnStdout) command.allowSecretOnStdout(secret);
    RunResult result = command.run();

    std::string wantOut = c.out;
    replaceAll(wantOut, kGlobalOptions, globalOptionBlock(home.path()));
    std::string wantErr = c.err;
    replaceAll(wantErr, kHomePath, home.path());
    replaceAll(wantErr, kGlobalOptions, globalOptionBlock(home.path()));
    replaceAll(wantErr, kServerAddress, server.address());
    // This comes after the placeholders are filled in, because the message is compared with the
    // scripted answers and quoted in the object, so it must already hold the real path and
    // address.
    wantErr = asJsonError(c, wantErr);
    EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
    EXPECT_EQ(result.out, wantOut);
    EXPECT_EQ(result.err, wantErr);

    std::vector<std::string> wantMethods;
    for (const Sent& sent : c.sent) wantMethods.push_back(sent.method);
    // Stopping here on a mismatch keeps the loop below from asking for a call that never arrived.
    ASSERT_EQ(server.methods(), wantMethods);
    for (std::size_t i = 0; i < c.sent.size(); ++i) expectRequest(server, i, c.sent[i].method, *c.sent[i].request);
}

void expectRequest(const RecordingServer& server, std::size_t i, const std::string& method,
                   const pb::Message& wanted) {
    RecordedCall received = server.call(i);
    EXPECT_EQ(received.method, method) << "call " << i;
    // New() gives an empty message of the same concrete type as the wanted one, so one function
    // can decode requests of different types.
    std::unique_ptr<pb::Message> got(wanted.New());
    ASSERT_TRUE(got->ParseFromString(received.request)) << received.method << " does not parse";
    pb::util::MessageDifferencer differencer;
    std::string differences;
    // The report target has to be set before Compare, which writes the differences into it.
    differencer.ReportDifferencesToString(&differences);
    EXPECT_TRUE(differencer.Compare(wanted, *got))
        << "call " << i << " (" << received.method << ") request differs:\n"
        << differences << "wanted: " << wanted.ShortDebugString() << "\ngot:    " << got->ShortDebugString();
}

void CommandTest::writeContext(const std::string& project, const std::string& dataCenter) {
    TestContext context;
    context.remoteAddr = server.address();
    context.project = project;
    context.dataCenter = dataCenter;
    context.region = "context-region";
    home.writeConfig(context);
}

std::string CommandTest::dispatcherLines(const std::string& progress) const {
    std::string lines = verbose2Preamble(progress);
    replaceAll(lines, kServerAddress, server.address());
    return lines;
}

std::string CommandTest::beforeGlobalOptions(const std::string& err) {
    auto at = err.find("\nglobal options:\n  -columns string\n");
    // For "x\n\nglobal options:\n  -columns string\n..." the result is "x\n". When the listing is
    // absent, the added marker makes an exact comparison fail and says why.
    return at == std::string::npos ? err + "<no global options>" : err.substr(0, at);
}

}  // namespace zarn::test
