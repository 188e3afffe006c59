#pragma once

// The language-pack routes of the API: the built-in catalogue and a
// project's active packs, answered by the governance handler.

#include "server/api/route_table.h"

namespace tarnwick::server {

// Adds "adminLanguagePacks", "adminLanguagePack", "projectLanguagePacksList",
// "projectLanguagePackCreate" and "projectLanguagePackDelete" at
// DispatchStage::languagePacks. The frame has already applied the method
// rule and refused every caller but the owner.
void registerLanguagePackRoutes(ApiRouteTable& table);

}  // namespace tarnwick::server
