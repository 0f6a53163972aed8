// The listings that the service pages by number (networks, security groups,
// SSH keys, API keys, private images): one page as asked, with a note when the
// page leaves items out, or every page in one answer with -all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "core/error.h"
#include "groups/common_options.h"
#include "render/output.h"
#include "service/rpc.h"

namespace zarn {

inline constexpr OptionDecl kAllOption = switchOption("all", "read every page");
inline constexpr OptionDecl kPagingAll[] = {kAllOption, kPageNumberOption, kPageSizeOption};

// The page size that -all asks for when -page-size is not given.
inline constexpr std::int32_t kAllPageSize = 100;
// A listing that has not ended after this many pages is taken for one that never ends.
inline constexpr int kMaxListPages = 100;

// How the command reads its listing, from -all, -page-number and -page-size.
struct PageChoice {
    bool all = false;
    bool numberGiven = false;
    std::int32_t number = 1;
    std::int32_t size = 10;
};

// The page options as the command reads them; each value must fit the
// request's 32 bits.
Result<PageChoice> pageChoice(const CommandCall& call);

// "showing N of M; -all lists every one" on standard error when a page that
// the user did not choose by number leaves items out.
void noteLeftOut(ZarnCtl& app, const PageChoice& choice, std::int64_t shown, std::int64_t total);

// Reads the listing as chosen and prints it; request holds everything but the
// page. Every page: pages 1, 2, ... until the items reach total_count (when
// the service gives one) or a page brings fewer items than asked (when it
// does not); an empty page always ends it, and a listing still going after
// kMaxListPages pages is an error with nothing printed. found: the words of
// the "N ... found" line at verbosity 1 (none when empty).
template <class Service, class Request, class Response>
Err listNumberedPages(CommandCall& call, Client<Service>& client,
                      grpc::Status (Service::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                      Request request, const PageChoice& choice, std::string_view found = {}) {
    const auto* items = listItemsField(Response::descriptor());
    request.set_page_size(choice.size);
    if (!choice.all) {
        request.set_page_number(choice.number);
        auto page = zarn::call(call.app.session, client, method, request);
        if (!page) return page.error();
        ZARN_TRY(call.app.printListing(*page));
        noteLeftOut(call.app, choice, page->GetReflection()->FieldSize(*page, items), page->total_count());
        if (!found.empty()) call.app.msg(1, page->total_count(), found);
        return {};
    }
    PagedAnswer answer(items, call.app.output);
    answer.countItems();
    ZARN_TRY(call.app.checkColumns(answer));
    for (int number = 1;; ++number) {
        if (number > kMaxListPages) return Error("the service's list did not end after 100 pages");
        request.set_page_number(number);
        auto page = zarn::call(call.app.session, client, method, request);
        if (!page) return page.error();
        const std::size_t before = answer.count();
        ZARN_TRY(answer.add(*page));
        const std::size_t brought = answer.count() - before;
        const std::int64_t total = page->total_count();
        if (brought == 0) break;
        if (total > 0 ? answer.count() >= static_cast<std::size_t>(total) : brought < static_cast<std::size_t>(choice.size))
            break;
    }
    ZARN_TRY(call.app.print(answer));
    if (!found.empty()) call.app.msg(1, answer.count(), found);
    return {};
}

}  // namespace zarn
