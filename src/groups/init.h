// The interactive set-up of the configuration file.
#pragma once

#include <string>

#include "core/error.h"
#include "cli/run.h"

namespace zarn {

// The answers given as options. A question answered here is not asked; with
// `withToken` the key is read from standard input and every question left
// without an answer is skipped.
struct InitAnswers {
    bool withToken = false;
    std::string project;
    std::string dataCenter;
    std::string billingAccount;
    std::string name;
};

Err runConfigInitCommand(ZarnCtl& app, const InitAnswers& answers = {});

}  // namespace zarn
