// Whether a host text is a numeric IPv4 or IPv6 address, by the system's own parser.
#pragma once

#include <string>

namespace zarn {

bool parsesAsIpAddress(const std::string& host);

}  // namespace zarn
