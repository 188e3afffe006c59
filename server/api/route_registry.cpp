#include "server/api/analytics_routes.h"
#include "server/api/api_key_routes.h"
#include "server/api/api_router.h"
#include "server/api/dashboard_password_routes.h"
#include "server/api/generic_record_routes.h"
#include "server/api/ingest_routes.h"
#include "server/api/language_pack_routes.h"
#include "server/api/memory_routes.h"
#include "server/api/project_key_routes.h"
#include "server/api/project_routes.h"
#include "server/api/user_routes.h"

namespace tarnwick::server {

// Every route module adds its registration call here, e.g.
// registerProjectRoutes(table). The dispatch order between modules comes from
// the DispatchStage each entry is added with, not from the order of the
// calls. The identity and session routes belong to the router's frame, which
// keeps them in a table of its own (registerIdentityRoutes), so they are not
// registered here.
void registerBuiltinApiRoutes(ApiRouteTable& table) {
    registerDashboardPasswordRoutes(table);
    registerApiKeyRoutes(table);
    registerLanguagePackRoutes(table);
    registerProjectRoutes(table);
    registerProjectKeyRoutes(table);
    registerGenericRecordRoutes(table);
    registerUserRoutes(table);
    registerAnalyticsRoutes(table);
    registerIngestRoutes(table);
    registerMemoryRoutes(table);
}

}  // namespace tarnwick::server
