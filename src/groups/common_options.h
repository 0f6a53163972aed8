// Options that many commands declare alike: the project and data center that
// default to the current context's, and the page of a paged listing.
#pragma once

#include "core/error.h"
#include "cli/command.h"
#include "cli/options.h"
#include "groups/checks.h"

namespace zarn {

inline constexpr OptionDecl kProjectOption =
    contextOption("project", "project", ContextDefault::Project, ArgKind::ProjectId);
inline constexpr OptionDecl kDataCenterOption =
    contextOption("data-center", "data center", ContextDefault::DataCenter, ArgKind::DataCenterId);
inline constexpr OptionDecl kPageNumberOption = intOption("page-number", "page number", "1");
inline constexpr OptionDecl kPageSizeOption = intOption("page-size", "page size", "10");

inline constexpr OptionDecl kProjectOnly[] = {kProjectOption};
inline constexpr OptionDecl kPagingOnly[] = {kPageNumberOption, kPageSizeOption};

// Puts the command's -page-number and -page-size into the request; a value
// beyond the request's 32 bits is refused.
template <class Request>
Err setPage(const CommandCall& call, Request& request) {
    auto number = toInt32("page-number", call.number("page-number"));
    if (!number) return number.error();
    auto size = toInt32("page-size", call.number("page-size"));
    if (!size) return size.error();
    request.set_page_number(*number);
    request.set_page_size(*size);
    return {};
}

}  // namespace zarn
