#pragma once

// The two analytics reports of the JSON API: the dashboard summary
// ("adminDashboard") and the token-savings insights (every other route the
// router sends here, in practice "adminInsights").

#include <cstdint>
#include <string_view>

#include "server/core/json_value.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// The route (exact, case-sensitive) that selects the dashboard reply.
inline constexpr std::string_view kDashboardRoute = "adminDashboard";
inline constexpr std::string_view kInsightsRoute = "adminInsights";
// Most project records the dashboard lists, and its newest receipts and tasks.
inline constexpr std::uint64_t kDashboardProjectLimit = 1000;
inline constexpr std::uint64_t kDashboardRecentLimit = 8;

// The report for `route`: 200 with the serialised reply. `projectId` limits
// the figures to one project (empty: all projects; the dashboard's three
// lists always cover every project); `request` and `payload` serve only to
// read `rangeDays`. Reads only. Caller holds a StoreHold (the router does).
// Throws ConfigError "Invalid analytics range" (400 at the API), and
// std::runtime_error for every storage failure (see AnalyticsScope::run and
// RecordStore::listRecords); no partial report is ever returned.
HttpResponse buildAnalyticsReport(RecordStore& store, std::string_view route, std::string_view projectId,
                                  const HttpRequest& request, const JsonValue& payload);

}  // namespace tarnwick::server
