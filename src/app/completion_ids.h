// Live values for completion, asked from the service of the current context:
// machines, disks, networks, security groups, SSH keys, projects, images,
// machine types, data centers, regions and billing accounts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/run.h"
#include "app/command_index.h"

namespace zarn {

// One word a shell may offer, and the help line shells that show one show beside it.
struct Candidate {
    std::string word;
    std::string help = {};
};

// The values of the kind (of the project, where the kind has one); empty on
// any failure. `typed` holds the command's options typed so far (-vcpus,
// -memory and -data-center narrow the machine types). Opens the connection
// of the run when it is not open yet.
std::vector<Candidate> liveValues(ZarnCtl& app, WordKind kind, const std::string& project,
                                  const std::map<std::string, std::string>& typed);

}  // namespace zarn
