// Every method of the service, as a read or as a change, named "Service/Method".
// A read changes nothing at the service, so it may be tried again when the
// service could not serve it, and it is sent in a dry run; a change is sent
// once, and a dry run prints it instead. A method on neither list is taken
// for a change.
#pragma once

#include <span>
#include <string_view>

namespace zarn {

std::span<const std::string_view> readMethods();
std::span<const std::string_view> changeMethods();

bool isRead(std::string_view method);
inline bool changesSomething(std::string_view method) { return !isRead(method); }

}  // namespace zarn
