// The emulator's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "addresses.h"
#include "core/error.h"
#include "faults.h"

namespace zarn::emu {

struct Options {
    std::string listen = "127.0.0.1:0";
    std::string tlsCertFile;
    std::string tlsKeyFile;
    std::string apiKey;  // empty: one is generated and printed
    std::string statePath;
    int seedProjects = 0;
    int seedSshKeys = 0;  // SSH keys of the user, for paging benchmarks
    int seedApiKeys = 0;  // API keys of the user, likewise
    int64_t transitionDelayMs = 0;
    std::optional<Cidr4> externalAddresses;
    bool logCalls = false;
    FaultPlan faults;
    bool help = false;
};

// Reads the arguments after the program name, and the environment variables
// ZARN_EMULATOR_API_KEY and ZARN_EMULATOR_FAULTS (faults add to --fault).
Result<Options> parseOptions(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace zarn::emu
