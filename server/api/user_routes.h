#pragma once

// The owner's routes for people and installation-wide settings: the users
// records (the owner's profile and the client users that API keys act for),
// the one account settings record, the settings overview the dashboard's
// settings pages show, and the usage-event sink that stores nothing. Every
// route here is the owner's; the frame has applied the method rule and
// admitted the caller before a handler runs.

#include "server/api/route_table.h"

namespace tarnwick::server {

// Adds "userCreate", "userUpdate" and "accountUpdate" at
// DispatchStage::usersAndAccount, "adminSettings" and "eventTracking" at
// DispatchStage::settings.
//
// userCreate and userUpdate are one upsert of kind users, project "", id
// `id`, else `userId`, else a new randomToken16; accountUpdate writes kind
// settings, id "account", whatever the request names. Each lays the merged
// payload over the stored members except `apiKey`, `projectKey`,
// `project_key` and `data`, sets `id`, sets `status` "active" only when
// absent, and replies `id` and `item` (the record read back).
void registerUserRoutes(ApiRouteTable& table);

}  // namespace tarnwick::server
