// What vm ssh hands ssh: the words it builds, and the refusals of what a user
// or a service could slip into them (an option in place of the destination,
// an address that is no address).
#include <gtest/gtest.h>

#include "groups/vm_ssh.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;

// Checks the way from a VM record to an ssh command line: whether the machine can be reached,
// whether the options and the host key alias are fit to use, and how the finished words and their
// JSON form look. The checks return an Err that tests false on success, which the tables write as
// an empty error text. The helper sets just the two fields that the reachability rows vary.
v1::VM machine(const std::string& state, const std::string& address) {
    v1::VM vm;
    vm.set_active_state(state);
    vm.set_external_ip_address(address);
    return vm;
}

TEST(VmSsh, RefusesMachinesAndWordsSshShouldNotBeGiven) {
    // The state is repeated in the message, so its escape byte is expected as the visible text
    // \x1b, which a terminal does not act on. The address has to be a literal IPv4 or IPv6
    // address; even a plausible host name is refused.
    const struct {
        v1::VM vm;
        std::string error;  // empty: reachable
    } machines[] = {
        {machine("running", "192.0.2.7"), ""},
        {machine("running", "2001:db8::7"), ""},
        {machine("stopped", "192.0.2.7"), "vm web-1 is stopped, not running"},
        {machine("running\x1b[2J", "192.0.2.7"), "vm web-1 is running\\x1b[2J, not running"},
        {machine("running", ""), "vm web-1 has no external address"},
        {machine("running", "-oProxyCommand=x"),
         "vm web-1 has an external address that is not an IP address: \"-oProxyCommand=x\""},
        {machine("running", "192.0.2.7 -v"),
         "vm web-1 has an external address that is not an IP address: \"192.0.2.7 -v\""},
        {machine("running", "host.example"),
         "vm web-1 has an external address that is not an IP address: \"host.example\""},
    };
    for (const auto& m : machines) {
        Err err = checkReachable(m.vm, "web-1");
        EXPECT_EQ(err ? err->text() : "", m.error);
    }

    // An empty user has a message of its own, apart from the one for a malformed name. Ports 0 and
    // 65536 are the nearest values outside the range 1 to 65535.
    const struct {
        SshOptions options;
        std::string error;
    } options[] = {
        {{"root", "", 22}, ""},
        {{"", "", 22}, "user is a required argument"},
        {{"-oProxyCommand=x", "", 22}, "invalid user \"-oProxyCommand=x\": a user name has no leading dash, blank or @"},
        {{"a@b", "", 22}, "invalid user \"a@b\": a user name has no leading dash, blank or @"},
        {{"a\tb", "", 22}, "invalid user \"a\\tb\": a user name has no leading dash, blank or @"},
        {{"a\nb", "", 22}, "invalid user \"a\\nb\": a user name has no leading dash, blank or @"},
        {{"root", "", 0}, "port is out of range: 0"},
        {{"root", "", 65536}, "port is out of range: 65536"},
    };
    for (const auto& o : options) {
        Err err = o.options.check();
        EXPECT_EQ(err ? err->text() : "", o.error);
    }

    // The alias ends up inside the word after -o, which ssh reads like a line of its configuration
    // file. Blanks, "=" and "#" can have a meaning there even though no shell splits the word.
    for (const auto& [project, id] : {std::pair<std::string, std::string>{"shop", "web 1"}, {"shop", "a=b"},
                                      {"sh#op", "web-1"}, {"", "web-1"}})
        EXPECT_TRUE(checkHostKeyAlias(project, id)) << project << " " << id;
    EXPECT_FALSE(checkHostKeyAlias("seed-00001", "Web_1.a"));
}

TEST(VmSsh, TheCommandLineAndItsJson) {
    // The destination comes after ssh's own options and before the remote command, so the "-a" at
    // the end belongs to uptime and not to ssh.
    const auto line = sshCommandLine("ssh", "shop", "web-1", {"admin", "C:\\keys\\id \"x\"", 2222}, "192.0.2.7",
                                     {"uptime", "-a"});
    const std::vector<std::string> expected = {"ssh", "-o", "HostKeyAlias=zarn-shop-web-1", "-i",
                                               "C:\\keys\\id \"x\"", "-p", "2222", "admin@192.0.2.7", "uptime", "-a"};
    EXPECT_EQ(line, expected);
    // The quotes and backslashes of the key path are escaped only in the JSON text; the words
    // themselves hold them unchanged.
    EXPECT_EQ(sshCommandJson(line),
              "{\"command\":[\"ssh\",\"-o\",\"HostKeyAlias=zarn-shop-web-1\",\"-i\",\"C:\\\\keys\\\\id \\\"x\\\"\","
              "\"-p\",\"2222\",\"admin@192.0.2.7\",\"uptime\",\"-a\"]}");
}

}  // namespace
}  // namespace zarn
