/*
 * Does the arithmetic for numbered pages and makes and reads the tokens of token-paged lists.
 * Nothing is remembered between calls: a token carries the list name and the last sequence number
 * itself, so a caller decodes it, resumes after that number and encodes a new one.
 */
#include "paging.h"

#include <algorithm>
#include <charconv>

#include "ids.h"
#include "status.h"

namespace zarn::emu {

grpc::Status pageWindow(int32_t pageNumber, int32_t pageSize, size_t total, PageWindow* out) {
    if (pageNumber < 0) return invalidArgument("page_number must not be negative");
    if (pageSize < 0) return invalidArgument("page_size must not be negative");
    PageWindow w;
    w.number = pageNumber == 0 ? 1 : pageNumber;
    w.size = pageSize == 0 ? kDefaultPageSize : std::min(pageSize, kMaxPageSize);
    // Widened before multiplying, since a high page number times 1000 does not fit in 32 bits.
    // Clamping to the total makes a page past the end empty: of 120 items at size 50, page 3 is
    // 100 to 120 and page 4 is 120 to 120.
    uint64_t begin = static_cast<uint64_t>(w.number - 1) * static_cast<uint64_t>(w.size);
    w.begin = static_cast<size_t>(std::min<uint64_t>(begin, total));
    w.end = std::min(total, w.begin + static_cast<size_t>(w.size));
    *out = w;
    return grpc::Status::OK;
}

grpc::Status tokenPageSize(int32_t requested, int32_t* out) {
    if (requested < 0) return invalidArgument("page_size must not be negative");
    *out = requested == 0 ? kDefaultPageSize : std::min(requested, kMaxPageSize);
    return grpc::Status::OK;
}

namespace {
constexpr std::string_view kTokenVersion = "v1";
}

std::string encodePageToken(std::string_view list, uint64_t afterSeq) {
    // For the list "projects" and the number 7 the plain text is "v1:projects:7".
    std::string plain = std::string(kTokenVersion) + ":" + std::string(list) + ":" + std::to_string(afterSeq);
    return base64Encode(plain, /*urlSafe=*/true, /*padded=*/false);
}

std::optional<uint64_t> decodePageToken(std::string_view list, std::string_view token) {
    auto plain = base64Decode(token);
    if (!plain) return std::nullopt;
    std::string prefix = std::string(kTokenVersion) + ":" + std::string(list) + ":";
    // The size test also refuses a token that has the right prefix but no digits after it.
    if (plain->size() <= prefix.size() || plain->compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string_view digits(*plain);
    digits.remove_prefix(prefix.size());
    uint64_t seq = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seq);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return seq;
}

}  // namespace zarn::emu
