#pragma once

// The analytics routes of the API: the dashboard summary and the insights
// report, answered by the governance reports.

#include "server/api/route_table.h"

namespace tarnwick::server {

// Adds "adminDashboard" and "adminInsights" at DispatchStage::analytics.
// The frame has already refused every caller but the owner.
void registerAnalyticsRoutes(ApiRouteTable& table);

}  // namespace tarnwick::server
