// The system's credential store, for API keys kept out of the configuration
// file: the Windows Credential Manager (a generic credential "zarnctl/NAME")
// and, elsewhere, the Secret Service on the session's D-Bus (an item with the
// attributes application=zarnctl and key-entry=NAME in the default
// collection). Every failure is an error: a missing service, a locked store
// that cannot be unlocked, a missing item.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"

namespace zarn {

// Whether a locked store may be unlocked through the service's own prompt
// (a person is at a terminal); without it a locked store is refused. The
// cancel check ends a wait for the prompt's answer.
struct UnlockPrompt {
    bool allowed = false;
    std::function<bool()> cancelled;
};

// The secret stored for the entry NAME.
Result<std::string> readKeyringSecret(const std::string& name, UnlockPrompt prompt);

// Stores (or replaces) the secret of the entry NAME.
Err writeKeyringSecret(const std::string& name, const std::string& secret, UnlockPrompt prompt);

// Whether a new secret could be stored now: the store is there and the place
// for new secrets is open (unlocked through the prompt when allowed).
Err checkKeyringWritable(UnlockPrompt prompt);

// Removes the entry NAME's secret; one that is not there is no error.
Err deleteKeyringSecret(const std::string& name, UnlockPrompt prompt);

// Allowed when standard input is a terminal.
UnlockPrompt unlockPromptForThisRun(std::function<bool()> cancelled = {});

}  // namespace zarn
