/*
 * Reports no root store and fails a request for its certificates.
 */
#include "platform/system_roots.h"

namespace zarn {

bool hasSystemRootStore() { return false; }

Result<std::vector<std::string>> systemRootCertificates() {
    return Error("this system keeps its trusted roots in files");
}

}  // namespace zarn
