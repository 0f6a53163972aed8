// Reading every page of a list method that pages by token.
#pragma once

#include <string>
#include <type_traits>

#include "core/error.h"

namespace zarn {

// The page size the program asks for when it reads every page.
inline constexpr int kTokenPageSize = 50;

// Calls fetchPage(token) from the empty token on, handing each answer to take,
// until an answer's page_token is empty. A failing page ends the walk, and so
// does an error that take returns.
template <class FetchPage, class Take>
Err forEachTokenPage(FetchPage fetchPage, Take take) {
    std::string token;
    do {
        auto page = fetchPage(token);
        if (!page) return page.error();
        if constexpr (std::is_same_v<decltype(take(*page)), Err>) {
            ZARN_TRY(take(*page));
        } else {
            take(*page);
        }
        token = page->page_token();
    } while (!token.empty());
    return {};
}

}  // namespace zarn
