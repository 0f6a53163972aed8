#include "support/emulator.h"

#include <csignal>
#include <regex>

namespace zarn::test {

namespace {

// Long enough for any one test; the destructor ends the emulator before that.
constexpr std::chrono::minutes kLifetime{10};
// A bound on the wait for the start lines on a busy machine, not a pace.
constexpr std::chrono::seconds kStartWait{30};

bool hasOption(const std::vector<std::string>& options, const std::string& name) {
    for (const auto& word : options) {
        if (word == name || word.rfind(name + "=", 0) == 0) return true;
    }
    return false;
}

// The key the emulator was told to use, if any; it prints only a key it made.
std::string givenKey(const std::vector<std::string>& options, const std::map<std::string, std::string>& env) {
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] == "--api-key" && i + 1 < options.size()) return options[i + 1];
        if (options[i].rfind("--api-key=", 0) == 0) return options[i].substr(10);
    }
    auto fromEnv = env.find("ZARN_EMULATOR_API_KEY");
    return fromEnv == env.end() ? "" : fromEnv->second;
}

std::string printed(const std::string& out, const std::string& word) {
    std::smatch match;
    if (std::regex_search(out, match, std::regex("(^|\n)" + word + " (\\S+)\n"))) return match[2];
    return "";
}

}  // namespace

Emulator::Emulator(std::vector<std::string> options, std::map<std::string, std::string> env, std::string knownKey) {
    if (!hasOption(options, "--listen")) options.insert(options.begin(), {"--listen", "127.0.0.1:0"});
    apiKey_ = givenKey(options, env);
    if (apiKey_.empty()) apiKey_ = std::move(knownKey);
    Command command(ZARN_EMULATOR_BIN, options);
    for (const auto& [name, value] : env) command.env(name, value);
    process_ = command.timeout(kLifetime).start();

    const bool keyPrinted = apiKey_.empty();
    waitUntil([&] {
        std::string out = process_->outSoFar();
        return !printed(out, "address").empty() && (!keyPrinted || !printed(out, "api-key").empty());
    }, kStartWait);
    std::string out = process_->outSoFar();
    address_ = printed(out, "address");
    if (keyPrinted) apiKey_ = printed(out, "api-key");
}

Emulator::~Emulator() = default;  // Process kills a child that still runs

std::string Emulator::describeStart() const {
    return "emulator stdout:\n" + process_->outSoFar() + "\nemulator stderr:\n" + process_->errSoFar();
}

std::string Emulator::printedSoFar() const { return process_->outSoFar(); }

std::string Emulator::loggedSoFar() const { return process_->errSoFar(); }

TestContext Emulator::context() const {
    TestContext context;
    context.remoteAddr = address_;
    context.apiKey = apiKey_;
    context.keyName = "emulator";
    context.contextName = "emulator";
    return context;
}

RunResult Emulator::stop() { return endWith(SIGTERM); }

RunResult Emulator::kill() { return endWith(SIGKILL); }

RunResult Emulator::endWith(int signal) {
    process_->signal(signal);
    return process_->wait();
}

}  // namespace zarn::test
