/*
 * Turns request texts into a bounded page: readPagingText parses or applies the malformed rule,
 * then readPaging clamps.
 */
#include "server/store/paging.h"

#include <algorithm>

#include "server/core/config_error.h"
#include "server/core/text_helpers.h"

namespace tarnwick::server {

std::uint64_t readPagingText(std::string_view text, std::uint64_t fallback, MalformedPaging malformed) {
    if (text.empty()) return fallback;
    std::uint64_t value = 0;
    if (parseUnsignedText(text, value)) return value;
    if (malformed == MalformedPaging::refuse) throw ConfigError("Invalid pagination");
    return fallback;
}

Paging readPaging(const RequestParameters& parameters, MalformedPaging malformed) {
    Paging paging;
    // Clamping comes after parsing, so "-1", read as 2^64 - 1, becomes page 1000000. The lower
    // bound 1 keeps the unsigned `page - 1` in offset() from wrapping.
    paging.page = std::clamp<std::uint64_t>(readPagingText(parameters.get("page"), 1, malformed), 1, kMaxPage);
    paging.pageSize = std::clamp<std::uint64_t>(readPagingText(parameters.get("pageSize"), kDefaultPageSize, malformed),
                                                1, kMaxPageSize);
    return paging;
}

}  // namespace tarnwick::server
