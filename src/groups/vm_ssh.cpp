/*
 * Turns a vm and the caller's options into one ssh command, held as a vector of words with the
 * program first. The check functions return an empty Err on success and stop at the first fault
 * they find. sshCommandLine checks nothing itself, so user, alias and address need to have passed
 * those checks before it joins them into words. The finished vector can be shown as JSON by
 * sshCommandJson or executed by runSsh, while waitForSshPort polls the port through the session's
 * wait loop.
 */
#include "groups/vm_ssh.h"

#include <cctype>
#include <utility>

#include "core/text.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/ip_address.h"
#include "platform/program.h"
#include "platform/socket.h"
#include "render/json_text.h"
#include "service/cancel.h"
#include "service/wait.h"

namespace zarn {

Err SshOptions::check() const {
    // Has to come first: front() below needs a non-empty string.
    if (user.empty()) return Error("user is a required argument");
    // The user leads the destination word: a dash there would make it an option of ssh.
    if (user.front() == '-' || user.find_first_of("@ \t") != std::string::npos || escapeControls(user) != user)
        return Error("invalid user " + quote(clipWord(user)) + ": a user name has no leading dash, blank or @");
    if (port < 1 || port > 65535) return Error("port is out of range: " + std::to_string(port));
    if (!identity.empty() && !pathExists(identity))
        return Error("identity file " + quote(clipWord(identity)) + " does not exist");
    return {};
}

namespace {

bool isAliasWord(const std::string& word) {
    if (word.empty()) return false;
    // The unsigned type matters: isalnum is undefined for the negative values a plain char can
    // hold.
    for (unsigned char c : word)
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

}  // namespace

Err checkHostKeyAlias(const std::string& project, const std::string& id) {
    // The pairs hold references, so neither word is copied. The project is tested first, and when
    // both words are bad only it is reported.
    for (const auto& [what, word] : {std::pair<std::string_view, const std::string&>{"project", project},
                                     std::pair<std::string_view, const std::string&>{"vm ID", id}})
        if (!isAliasWord(word))
            return Error("invalid " + std::string(what) + " " + quote(clipWord(word)) +
                         " for vm ssh: use letters, digits, \".\", \"_\" and \"-\"");
    return {};
}

std::string sshProgram() {
    std::string named = environmentVariable("ZARNCTL_SSH");
    return named.empty() ? "ssh" : named;
}

Err checkReachable(const org::zarn::compute::v1::VM& vm, const std::string& id) {
    // State is tested before address, so a stopped vm without an address is reported as not
    // running.
    if (vm.active_state() != "running")
        return Error("vm " + id + " is " + escapeControls(vm.active_state()) + ", not running");
    const std::string& address = vm.external_ip_address();
    if (address.empty()) return Error("vm " + id + " has no external address");
    if (!parsesAsIpAddress(address))
        return Error("vm " + id + " has an external address that is not an IP address: " + quote(clipWord(address)));
    return {};
}

std::vector<std::string> sshCommandLine(const std::string& program, const std::string& project,
                                        const std::string& id, const SshOptions& options,
                                        const std::string& address, const std::vector<std::string>& passedOn) {
    std::vector<std::string> line = {program, "-o", "HostKeyAlias=zarn-" + project + "-" + id};
    if (!options.identity.empty()) line.insert(line.end(), {"-i", options.identity});
    // With port 22 no -p is added, and ssh settles the port by its own configuration or default;
    // 2222 adds "-p", "2222".
    if (options.port != kSshPort) line.insert(line.end(), {"-p", std::to_string(options.port)});
    line.push_back(options.user + "@" + address);
    line.insert(line.end(), passedOn.begin(), passedOn.end());
    return line;
}

std::string sshCommandJson(const std::vector<std::string>& line) {
    std::string json = "{\"command\":[";
    // The comma goes before each word but the first, so an empty line gives {"command":[]}.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (i > 0) json += ',';
        appendJsonString(json, line[i]);
    }
    return json + "]}";
}

Err waitForSshPort(ZarnCtl& app, const std::string& id, const std::string& address, std::int64_t port,
                   std::chrono::nanoseconds timeout) {
    // A silent address takes a probe's whole time; a few seconds each keeps the lines coming.
    constexpr auto kProbeTime = std::chrono::seconds(3);
    const std::string portText = std::to_string(port);
    StateProbe probe = [&](std::chrono::system_clock::time_point deadline) -> Result<std::string> {
        const auto left = deadline - std::chrono::system_clock::now();
        // With 10 s left a probe gets 3 s, with 1 s left it gets 1 s, so no probe is given time
        // beyond the overall deadline.
        const auto wait = std::min<std::chrono::steady_clock::duration>(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(left), kProbeTime);
        NetDeadline until{std::chrono::steady_clock::now() + wait, [] { return ProcessContext::get().cancelled(); }};
        Socket socket;
        // connectTcp yields an error when it fails, so a true result means "closed". A failed
        // attempt is thus a state to poll again, not an error that ends the wait.
        return connectTcp(address, portText, until, socket) ? std::string("closed") : std::string("open");
    };
    return waitFor(app.session, {"port " + portText + " of vm " + id, "open"}, timeout, probe);
}

Err runSsh(ZarnCtl& app, const std::string& path, const std::vector<std::string>& line) {
    // ssh owns the terminal from here: what this program wrote is out first,
    // and its connection to the service is closed.
    app.out().flush();
    app.err().flush();
    app.session.channel.reset();
    auto status = handOver(path, line);
    if (!status) return Error("could not run ssh: " + status.error().text());
    // A non-zero status from ssh is not an Err here; it is passed on as this run's exit status.
    app.exitStatus = *status;
    return {};
}

}  // namespace zarn
