// The two ways lists page: by page number and size (with a total count), and
// by an opaque token that remembers where the last page ended.
#pragma once

#include <grpcpp/support/status.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::emu {

inline constexpr int32_t kDefaultPageSize = 50;
inline constexpr int32_t kMaxPageSize = 1000;

// One page of a numbered list. Page numbers count from 1; 0 means the first
// page and a size of 0 the default size; larger sizes are capped.
struct PageWindow {
    int32_t number = 1;
    int32_t size = kDefaultPageSize;
    size_t begin = 0;  // index of the first item on the page
    size_t end = 0;    // one past the last
};

// Negative numbers or sizes are refused with INVALID_ARGUMENT.
grpc::Status pageWindow(int32_t pageNumber, int32_t pageSize, size_t total, PageWindow* out);

// The size of a token page: 0 means the default, larger sizes are capped,
// negative ones refused.
grpc::Status tokenPageSize(int32_t requested, int32_t* out);

// A token for "continue after the item with this sequence number" in the
// named list. Tokens of one list are refused by another.
std::string encodePageToken(std::string_view list, uint64_t afterSeq);
// Empty for a malformed token or one of another list.
std::optional<uint64_t> decodePageToken(std::string_view list, std::string_view token);

// Fills total_count, page_number and page_size of a numbered list answer.
template <class Response>
void setPageFields(Response* response, size_t total, const PageWindow& window) {
    response->set_total_count(static_cast<int32_t>(total));
    response->set_page_number(window.number);
    response->set_page_size(window.size);
}

}  // namespace zarn::emu
