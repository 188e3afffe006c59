#include "server/api/language_pack_routes.h"

#include <string>

#include "server/api/route_support.h"
#include "server/governance/language_packs.h"

namespace tarnwick::server {

void registerLanguagePackRoutes(ApiRouteTable& table) {
    for (const std::string_view route : languagePackRoutes) {
        table.add(DispatchStage::languagePacks, std::string(route), RouteCaller::owner, ProjectKeyGate::none,
                  [](const RouteCall& call) {
                      return handleLanguagePacks(call.store, call.route(), call.projectId(), call.request,
                                                 call.payload());
                  });
    }
}

}  // namespace tarnwick::server
