#include "platform/keyring.h"

#include <unistd.h>

namespace zarn {

UnlockPrompt unlockPromptForThisRun() { return isatty(STDIN_FILENO) ? UnlockPrompt::Allowed : UnlockPrompt::Refused; }

Result<std::string> readKeyringSecret(const std::string&, UnlockPrompt) {
    return Error("no Secret Service on this system");
}

Err writeKeyringSecret(const std::string&, const std::string&, UnlockPrompt) {
    return Error("no Secret Service on this system");
}

Err deleteKeyringSecret(const std::string&, UnlockPrompt) { return Error("no Secret Service on this system"); }

}  // namespace zarn
