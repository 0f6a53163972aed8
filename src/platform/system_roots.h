// The trusted root certificates a system keeps in a store of its own rather
// than in files: Windows' "ROOT" certificate store. Other systems keep theirs
// in files (see service/trusted_roots.h) and have no such store.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace zarn {

// True where the system keeps its roots in a store.
bool hasSystemRootStore();

// The DER encodings of the store's certificates; an error when the store
// cannot be opened.
Result<std::vector<std::string>> systemRootCertificates();

}  // namespace zarn
