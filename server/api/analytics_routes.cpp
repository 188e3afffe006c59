/*
 * Registers two owner-only routes that need no project key and share one handler. The handler
 * keeps no state: it passes the route name, project id, request and payload to
 * buildAnalyticsReport, whose result is the reply.
 */
#include "server/api/analytics_routes.h"

#include <string>

#include "server/api/route_support.h"
#include "server/governance/analytics_report.h"

namespace tarnwick::server {

void registerAnalyticsRoutes(ApiRouteTable& table) {
    for (const std::string_view route : {kDashboardRoute, kInsightsRoute}) {
        table.add(DispatchStage::analytics, std::string(route), RouteCaller::owner, ProjectKeyGate::none,
                  [](const RouteCall& call) {
                      return buildAnalyticsReport(call.store, call.route(), call.projectId(), call.request,
                                                  call.payload());
                  });
    }
}

}  // namespace tarnwick::server
