#pragma once

// The one paging rule of every paged reply: `page` (default 1, at most
// kMaxPage) and `pageSize` (default kDefaultPageSize, at most kMaxPageSize),
// each read as a whole-number text and held at 1 or more. Lists differ only
// in what a malformed text means: the record lists take the default, the
// context tree refuses it.

#include <cstdint>
#include <string_view>

#include "server/http/request_helpers.h"

namespace tarnwick::server {

inline constexpr std::uint64_t kDefaultPageSize = 50;
inline constexpr std::uint64_t kMaxPageSize = 100;
inline constexpr std::uint64_t kMaxPage = 1000000;

// What a paging text that is not empty but holds no readable number gives.
enum class MalformedPaging {
    useDefault,  // the default, as if the parameter were absent
    refuse,      // ConfigError "Invalid pagination"
};

// One paging text, unclamped: empty gives `fallback`; otherwise read by
// parseUnsignedText (leading white space, one sign, digits up to the first
// non-digit; "-" negates modulo 2^64, so "-1" is 2^64 - 1). A text without
// digits, or digits beyond 64 bits, gives `fallback` or throws ConfigError
// "Invalid pagination", as `malformed` says.
std::uint64_t readPagingText(std::string_view text, std::uint64_t fallback, MalformedPaging malformed);

// A page of a list, within the bounds above.
struct Paging {
    std::uint64_t page = 1;
    std::uint64_t pageSize = kDefaultPageSize;

    // Entries before the page: (page - 1) * pageSize (never overflows within the bounds).
    std::uint64_t offset() const noexcept { return (page - 1) * pageSize; }
    // Pages of `total` entries, rounded up; 0 for no entry.
    std::uint64_t pageCount(std::uint64_t total) const noexcept { return (total + pageSize - 1) / pageSize; }
};

// The parameters `page` and `pageSize` read by readPagingText and held
// within 1..kMaxPage and 1..kMaxPageSize (0 becomes 1; "-3" becomes the
// maximum). Throws only for MalformedPaging::refuse.
Paging readPaging(const RequestParameters& parameters, MalformedPaging malformed);

}  // namespace tarnwick::server
