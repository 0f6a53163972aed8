// A command case checked in both output formats: run once with JSON output at
// the default verbosity, and once with YAML output at verbosity 2, where the
// command's progress line must sit between the dial lines and the rest of
// standard error. A check that fails must leave the progress line out.
#pragma once

#include <string>
#include <vector>

#include "e2e/command_cases.h"

namespace zarn::test {

struct FormatCase {
    std::string name{};
    std::vector<std::string> args{};  // from the group word on
    std::vector<Answer> answers{};
    std::vector<Sent> sent{};         // empty: nothing may be sent
    std::string json{};               // standard output in each format
    std::string yaml{};
    std::string err{};                // standard error at the default verbosity
    std::string progress{};           // the progress line, or empty when none is written
    int exitCode = 0;
    TestContext context = caseContext();
    // Secrets the command creates and prints once on standard output, by design.
    std::vector<std::string> secretsOnStdout{};
};

// A scripted successful answer.
inline Answer reply(std::string method, MessagePtr response) {
    return Answer{std::move(method), std::move(response), grpc::StatusCode::OK, ""};
}

// A context that names no project, data center or billing account.
inline TestContext contextWithoutIds() {
    TestContext context = caseContext();
    context.project.clear();
    context.dataCenter.clear();
    context.billingAccount.clear();
    context.region.clear();
    return context;
}

inline void runInBothFormats(const FormatCase& c) {
    CommandCase json{c.name + " [json]", c.args, c.answers, c.sent, c.json, c.err, c.exitCode, c.context};
    json.secretsOnStdout = c.secretsOnStdout;
    json.context.outputFormat = "json";
    runCase(json);

    std::vector<std::string> verboseArgs{"-verbose=2"};
    verboseArgs.insert(verboseArgs.end(), c.args.begin(), c.args.end());
    // A run that is refused before its first call never connects.
    const std::string progress = c.progress.empty() ? "" : c.progress + "\n";
    const bool connects = !c.sent.empty() || !c.answers.empty();
    std::string verboseErr =
        (connects ? verbose2Preamble(progress) : "running zarnctl\nusing context test\n" + progress) + c.err;
    CommandCase yaml{c.name + " [yaml, verbose]", verboseArgs, c.answers, c.sent, c.yaml, verboseErr, c.exitCode,
                     c.context};
    yaml.secretsOnStdout = c.secretsOnStdout;
    yaml.context.outputFormat.clear();
    runCase(yaml);
}

}  // namespace zarn::test
