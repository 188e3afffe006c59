#pragma once

// The JSON API router's frame: the steps every API request passes (store
// lock, payload merge, admin rewrite, method rule, caller, identity, origin,
// identity routes, retention sweep, user scope) before the dispatch table
// (server/api/route_table.h) answers it. The name rules it applies are in
// server/api/route_rules.h.

#include <string_view>

#include "server/api/route_rules.h"
#include "server/api/route_table.h"
#include "server/core/json_value.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// The process-wide table used by handleApiRequest. Built once, on first
// use, by registerBuiltinApiRoutes; thread-safe initialisation.
const ApiRouteTable& apiRouteTable();

// Adds every route module's handlers to `table`. Each route module adds its
// own registration call here.
void registerBuiltinApiRoutes(ApiRouteTable& table);

// Merges the payload in place: each member of its "data" object (when that
// is an object) is copied over the top-level member of the same name; "data"
// itself stays (unless "data" holds a "data" member, which then replaces
// it). Returns whether there was a "data" object. Only the "data" object's
// members are copied; nothing else of the payload is.
bool mergePayloadData(JsonValue& payload);

// Handles one API request (route behind the API prefix, the front's working
// copy of the request, the parsed payload object, which the router takes and
// merges in place) with the process-wide table. Holds the store's lock from start
// to reply, released on every exit. The owner test reads the payload's
// top-level members as sent, before the merge; it never parses the body.
// Exceptions of the frame and of handlers pass through unchanged.
HttpResponse handleApiRequest(RecordStore& store, std::string_view route, const HttpRequest& request,
                              JsonValue payload);
// Same, with an explicit table.
HttpResponse handleApiRequest(RecordStore& store, std::string_view route, const HttpRequest& request, JsonValue payload,
                              const ApiRouteTable& table);

}  // namespace tarnwick::server
