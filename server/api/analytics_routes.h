#pragma once

// The analytics routes of the API: the dashboard summary and the insights
// report, answered by the governance reports.

#include "server/api/api_router.h"

namespace tarnwick::server {

// Adds "adminDashboard" and "adminInsights" at DispatchStage::analytics.
// The frame has already refused every caller but the owner.
void registerAnalyticsRoutes(ApiRouteTable& table);

}  // namespace tarnwick::server
