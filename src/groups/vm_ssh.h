// `vm ssh`: the system's ssh client run against a machine's external address,
// with the host key remembered under the machine's name rather than under an
// address that a later machine may get.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "org/zarn/compute/v1/vm.pb.h"
#include "core/error.h"
#include "cli/run.h"

namespace zarn {

inline constexpr std::int64_t kSshPort = 22;

struct SshOptions {
    std::string user;      // -user
    std::string identity;  // -identity, may be empty
    std::int64_t port = kSshPort;

    // Refused before anything is asked: an empty user or one that ssh would
    // read as an option, a port outside 1..65535, an identity file that is
    // not there.
    Err check() const;
};

// The project and the machine name the host key (HostKeyAlias=zarn-PROJECT-ID),
// one word of ssh's configuration: letters, digits, ".", "_" and "-" only.
Err checkHostKeyAlias(const std::string& project, const std::string& id);

// The program to run: ZARNCTL_SSH, else "ssh".
std::string sshProgram();

// `vm %s is %s, not running` and `vm %s has no external address`; an address
// that is not a numeric one is refused too, as nothing ssh should be given.
Err checkReachable(const org::zarn::compute::v1::VM& vm, const std::string& id);

// program -o HostKeyAlias=zarn-PROJECT-ID [-i FILE] [-p PORT] USER@ADDRESS [WORD...]
std::vector<std::string> sshCommandLine(const std::string& program, const std::string& project,
                                        const std::string& id, const SshOptions& options,
                                        const std::string& address, const std::vector<std::string>& passedOn);

// The dry run's line: {"command":[...]}.
std::string sshCommandJson(const std::vector<std::string>& line);

// Waits until the port takes a TCP connection, with -wait's lines
// ("port 22 of vm web-1 is closed", "... is open") and its time-out.
Err waitForSshPort(ZarnCtl& app, const std::string& id, const std::string& address, std::int64_t port,
                   std::chrono::nanoseconds timeout);

// Runs ssh with the line in place of this program (POSIX), or runs it and
// keeps its exit status for the run (Windows). `could not run ssh: %s`.
Err runSsh(ZarnCtl& app, const std::string& path, const std::vector<std::string>& line);

}  // namespace zarn
