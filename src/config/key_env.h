// The key entry from the environment: ZARNCTL_API_KEY, ZARNCTL_REMOTE_ADDR and
// ZARNCTL_DISABLE_TLS stand in for the fields of the current context's key
// entry when set, so that a job needs no configuration file. They only fill
// the record of the run; nothing writes them to the file.
#pragma once

#include "config/config.h"
#include "core/error.h"

namespace zarn {

// Replaces the fields whose variable is set and not empty. A malformed
// ZARNCTL_DISABLE_TLS is an error (the key entry is then unchanged).
Err applyKeyEnvironment(KeyConfig& key);

// Whether ZARNCTL_API_KEY supplies the key.
bool apiKeyFromEnvironment();

}  // namespace zarn
