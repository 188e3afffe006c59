#include "server/api/api_router.h"

#include <mutex>
#include <utility>

#include "server/api/credentials.h"
#include "server/api/identity_routes.h"
#include "server/api/route_support.h"
#include "server/http/error_codes.h"
#include "server/http/request_helpers.h"
#include "server/store/read_snapshot.h"

namespace tarnwick::server {
namespace {

constexpr std::string_view kDataMember = "data";

bool isMutationMethod(std::string_view method) noexcept {
    return method == "POST" || method == "PATCH" || method == "DELETE";
}

// The frame's own entries (the identity and session routes), which answer
// whatever table the frame is given. Built once, on first use.
const ApiRouteTable& frameRouteTable() {
    static const ApiRouteTable table = [] {
        ApiRouteTable built;
        registerIdentityRoutes(built);
        return built;
    }();
    return table;
}

}  // namespace

const ApiRouteTable& apiRouteTable() {
    // Initialised on first use, which C++ guarantees happens once even when several threads arrive
    // together.
    static const ApiRouteTable table = [] {
        ApiRouteTable built;
        registerBuiltinApiRoutes(built);
        return built;
    }();
    return table;
}

bool mergePayloadData(JsonValue& payload) {
    if (!payload.isObject()) {
        payload = JsonValue(JsonObject{});
        return false;
    }
    JsonObject& members = payload.mutableObject();
    const auto found = members.find(kDataMember);
    if (found == members.end() || !found->second.isObject()) return false;

    // The "data" object is taken out while its members are copied over the
    // top level, then put back (or replaced by its own "data" member, as an
    // assignment by key would do).
    JsonValue data = std::move(found->second);
    JsonValue* inner = nullptr;
    for (auto& [key, value] : data.mutableObject()) {
        if (key == kDataMember) {
            inner = &value;
        } else {
            members.insert_or_assign(key, value);
        }
    }
    members.insert_or_assign(std::string(kDataMember), inner != nullptr ? std::move(*inner) : std::move(data));
    return true;
}

HttpResponse handleApiRequest(RecordStore& store, std::string_view route, const HttpRequest& request,
                              JsonValue payload) {
    return handleApiRequest(store, route, request, std::move(payload), apiRouteTable());
}

HttpResponse handleApiRequest(RecordStore& store, std::string_view route, const HttpRequest& request, JsonValue payload,
                              const ApiRouteTable& table) {
    // The owner test reads the payload's own top-level members as sent, so
    // they are taken before the merge. The merge and, after the reply, the
    // release of the payload touch no store state and run outside the store
    // lock (the context outlives the hold), so a large body never holds up
    // the other API requests while it is copied or freed.
    const std::string ownerCandidate = payloadCredential(payload);
    ApiRequestContext context;
    context.dataObjectSent = mergePayloadData(payload);
    context.payload = std::move(payload);

    const StoreHold hold(store);
    if (route.starts_with(kDashboardPasswordPrefix)) {
        const ApiRouteTable::Entry* password = table.dashboardPasswordEntry();
        if (password == nullptr) return jsonError(404, kRouteNotFoundCode);
        context.route = std::string(route);
        context.isOwner = isRequestAuthorizedBy(store, hold, request, ownerCandidate);
        const RouteCall call(store, hold, request, context);
        return password->handler(call);
    }

    context.route = rewriteAdminRoute(route);
    if (isMutationRoute(context.route) && !isMutationMethod(request.method)) {
        return jsonError(405, kMethodNotAllowedCode);
    }

    // The entry that will answer, found once: its caller class decides the
    // client's admission and its gate the project-key check. A name nothing
    // answers is admitted and gated by the name rules, then answers
    // route_not_found.
    const ApiRouteTable::Entry* entry = frameRouteTable().find(context.route, request.method);
    if (entry == nullptr) entry = table.find(context.route, request.method);
    const RouteCaller caller = entry != nullptr ? entry->caller : unregisteredRouteCaller(context.route);
    const ProjectKeyGate gate = entry != nullptr ? entry->gate : unregisteredRouteGate(context.route);

    // One read snapshot over the credential checks and the identity.
    StoreReadSnapshot snapshot(store);
    // One key lookup for the owner test and the admission (the credential is
    // the first of the values the owner test tries).
    ApiKeyLookup keys(store);
    context.isOwner = isRequestAuthorizedBy(store, hold, request, ownerCandidate, keys);
    const RequestCredential credential = extractCredential(request, context.payload);
    context.credential = credential.text;
    context.credentialFromCookie = credential.fromCookie();
    if (auto refusal = checkCsrf(request, credential)) return std::move(*refusal);

    if (context.isOwner) {
        context.userId = store.userId;
    } else if (auto refusal = admitClient(store, caller, context.credential, context.userId, keys)) {
        return std::move(*refusal);
    }

    context.identity =
        buildIdentity(store, hold, context.credential, context.credentialFromCookie, context.isOwner, context.userId);
    snapshot.end();
    if (auto refusal = checkOrigin(request)) return std::move(*refusal);
    if (entry != nullptr && entry->stage == DispatchStage::identityRoutes) {
        const RouteCall call(store, hold, request, context);
        return entry->handler(call);
    }

    store.sweepRetention(hold);

    if (!context.isOwner) {
        if (auto refusal = checkUserScope(context.payload, context.userId)) return std::move(*refusal);
    }
    const RouteCall call(store, hold, request, context);
    context.projectId = call.parameter("projectId");

    if (gate != ProjectKeyGate::none) {
        if (auto refusal = checkProjectKey(store, gate, request, context.payload, context.projectId, context.isOwner)) {
            return std::move(*refusal);
        }
    }
    if (entry == nullptr) return jsonError(404, kRouteNotFoundCode);
    return entry->handler(call);
}

}  // namespace tarnwick::server
