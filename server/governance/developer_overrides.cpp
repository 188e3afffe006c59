#include "server/governance/developer_overrides.h"

#include "server/core/json_parser.h"
#include "server/store/record_kinds.h"
#include "server/store/statement.h"

namespace tarnwick::server {
namespace {

// Only a note whose status is "active" (or absent) is sent. This is not the
// inactive-status filter (statusNotInSql): a note the dashboard marked with
// any other status, one of its own or one this server does not know, is
// set aside too.
constexpr const char* kDeveloperOverridesSql =
    "SELECT body FROM records WHERE kind='context' AND project=? "
    "AND json_extract(body,'$.contextScope')='developerOverride' "
    "AND coalesce(json_extract(body,'$.status'),'active')='active' ORDER BY updated DESC LIMIT 100";
static_assert(kDeveloperOverrideLimit == 100, "the override statement's LIMIT");
static_assert(std::string_view(kDeveloperOverridesSql).find(kDeveloperOverrideScope) != std::string_view::npos,
              "the override statement's scope");

}  // namespace

std::vector<JsonValue> activeDeveloperOverrides(RecordStore& store, std::string_view project) {
    std::vector<JsonValue> overrides;
    Statement read(store.connection(), kDeveloperOverridesSql);
    bindText(read.handle, 1, project);
    while (read.step()) overrides.push_back(parseJson(columnText(read.handle)));
    return overrides;
}

}  // namespace tarnwick::server
