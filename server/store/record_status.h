#pragma once

// Record statuses and the one SQL condition that filters rows by them.
// A record's status is its body's member `status`; a body without one (or
// with a null one) counts as "active".

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::server {

// The statuses that make a record inactive (isInactiveRecord).
inline constexpr std::array<std::string_view, 6> kInactiveStatuses = {"deleted",  "removed",     "disabled",
                                                                      "rejected", "quarantined", "superseded"};

// The shorter list that record search and the analytics counts leave out.
inline constexpr std::array<std::string_view, 3> kHiddenStatuses = {"deleted", "removed", "disabled"};

// The one status the context tree leaves out.
inline constexpr std::array<std::string_view, 1> kDeletedStatus = {"deleted"};

// The SQL condition that passes a row unless the `status` of the JSON body
// in `bodyColumn` ("body", "r.body") is one of `statuses`:
//   coalesce(json_extract(<bodyColumn>,'$.status'),'active') NOT IN ('<s1>',...)
// Both arguments are fixed texts of the code, never request values; a
// status holding a single quote is refused with std::logic_error.
std::string statusNotInSql(std::string_view bodyColumn, std::span<const std::string_view> statuses);

}  // namespace tarnwick::server
