// Reading every page of a list method that pages by token.
#pragma once

#include <string>
#include <type_traits>
#include <unordered_set>

#include "core/error.h"
#include "core/text.h"
#include "service/rpc.h"

namespace zarn {

// The page size the program asks for when it reads every page.
inline constexpr int kTokenPageSize = 50;

// Calls fetchPage(token) from the empty token on, handing each answer to take,
// until an answer's page_token is empty. A failing page ends the walk, and so
// does an error that take returns, and a token the service sent before (the
// walk would never end).
template <class FetchPage, class Take>
Err forEachTokenPage(FetchPage fetchPage, Take take) {
    std::string token;
    std::unordered_set<std::string> seen;
    do {
        if (!token.empty() && !seen.insert(token).second)
            return Error("the service sent the page token " + quote(clipWord(token)) + " twice: the listing is cut short");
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

// Every page of a list method that pages by token: the request's page token
// and size are set here for each call, and each answer goes to take.
template <class Service, class Request, class Response, class Take>
Err forEachPageOf(Session& session, Client<Service>& client,
                  grpc::Status (Service::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                  Request request, Take take) {
    return forEachTokenPage(
        [&](const std::string& token) {
            request.set_page_token(token);
            request.set_page_size(kTokenPageSize);
            return call(session, client, method, request);
        },
        take);
}

}  // namespace zarn
