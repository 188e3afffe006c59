#pragma once

// The JSON API router: the frame every API request passes (store lock,
// payload merge, admin rewrite, method rule, caller, identity, origin,
// identity routes, retention sweep, user scope) and the dispatch table that
// the route modules fill.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json_value.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// What the frame has established when it dispatches a route.
struct ApiRequestContext {
    std::string route;  // after the admin rewrite
    JsonValue payload;  // merged payload (object)
    bool isOwner = false;
    std::string credential;             // secret; may be empty
    std::string userId;                 // owner's user id, or the API key's user
    JsonObject identity;                // identity object of the caller
    std::string projectId;              // parameter "projectId" (query, else payload)
    bool credentialFromCookie = false;  // credential came from the session cookie
    bool dataObjectSent = false;        // the payload, before merging, had a "data" object
};

class RouteCall;  // server/api/route_support.h: store, request, context, parameters

// A route handler. Called with the store mutex held; returns the reply.
// Exceptions pass through the router to the request front. The call and
// everything it refers to live until the handler returns.
using RouteHandler = std::function<HttpResponse(const RouteCall&)>;

// Handler of the "dashboard/password/..." routes: store, whole route,
// request, merged payload, and the owner test's verdict (isRequestAuthorized
// on the payload as sent, so the body is never parsed twice). Called with
// the store mutex held, before any other credential step of the frame.
using DashboardPasswordHandler =
    std::function<HttpResponse(RecordStore&, std::string_view, const HttpRequest&, const JsonValue&, bool)>;

// Places of the dispatch list, in matching order. Where two registrations
// share a name, the earlier place answers. The project-key gate runs for the
// routes of projectKeyRoutes after the project routes and before every
// later place.
enum class DispatchStage : int {
    projectRoutes = 1,           // projectsList, projectCreate, projectGet, ...
    projectKeyClientRoutes = 3,  // projectInstallationValidate, localConfigSync, decisionTree
    memoryDeletion = 4,          // adminProjectMemory with DELETE
    memoryRoutes = 5,            // memoryRecallPreview, memorySessionToggle, memoryRecallConfig*
    ingestRoutes = 6,            // receiptIngest, contextIngest
    genericRecords = 7,          // the generic record table
    adminLists = 8,              // the admin list table
    memoryDetail = 9,            // adminProjectMemoryDetail
    adminDetails = 10,           // the admin detail table
    languagePacks = 11,
    contextTree = 12,      // adminContextTree
    analytics = 13,        // adminDashboard, adminInsights
    usersAndAccount = 14,  // userCreate, userUpdate, accountUpdate
    apiKeys = 15,
    projectKeyRotation = 16,  // adminProjectKeyRotate
    settings = 17,            // adminSettings, eventTracking
    recallInsights = 18,      // memoryRecallInsights
};

// The dispatch table: route name (and optionally one method) -> handler.
// Filled before serving starts; lookups are read-only and may run on any
// number of threads at once. Not safe to add while other threads look up.
class ApiRouteTable {
public:
    struct Entry {
        DispatchStage stage;
        std::string name;
        std::string method;  // empty: any method
        RouteHandler handler;
    };

    // Adds a handler for exactly `name`; with a non-empty `method` the entry
    // answers only that method. Later additions never displace an entry at
    // an earlier stage; at the same stage the first added wins.
    void add(DispatchStage stage, std::string name, RouteHandler handler, std::string method = {});

    // The entry that answers `route` with `method`, or nullptr.
    const Entry* find(std::string_view route, std::string_view method) const;

    // Every entry, in the order added (read-only).
    const std::vector<Entry>& entries() const noexcept { return entries_; }

    void setDashboardPasswordHandler(DashboardPasswordHandler handler);
    const DashboardPasswordHandler& dashboardPasswordHandler() const noexcept { return passwordHandler_; }

private:
    std::vector<Entry> entries_;
    DashboardPasswordHandler passwordHandler_;
};

// The process-wide table used by handleApiRequest. Built once, on first
// use, by registerBuiltinApiRoutes; thread-safe initialisation.
const ApiRouteTable& apiRouteTable();

// Adds every route module's handlers to `table`. Each route module adds its
// own registration call here.
void registerBuiltinApiRoutes(ApiRouteTable& table);

// Routes that accept only POST, PATCH or DELETE.
bool isMutationRoute(std::string_view route) noexcept;

// The routes a caller who is not the owner may use.
inline constexpr std::array<std::string_view, 15> clientRoutes = {"localSession",
                                                                  "auth/session",
                                                                  "login",
                                                                  "me",
                                                                  "logout",
                                                                  "projectsList",
                                                                  "projectInstallationValidate",
                                                                  "localConfigSync",
                                                                  "decisionTree",
                                                                  "contextIngest",
                                                                  "receiptIngest",
                                                                  "memoryRecallPreview",
                                                                  "memoryRecallConfig",
                                                                  "memorySessionToggle",
                                                                  "adminTasks"};
bool isClientRoute(std::string_view route) noexcept;

// Routes behind the project-key gate (also every route beginning with
// "memoryRecall").
inline constexpr std::array<std::string_view, 6> projectKeyRoutes = {
    "projectInstallationValidate", "decisionTree", "localConfigSync", "contextIngest", "receiptIngest",
    "memorySessionToggle"};
inline constexpr std::string_view kProjectKeyRoutePrefix = "memoryRecall";
bool isProjectKeyRoute(std::string_view route) noexcept;

// The generic record table: each row answers its name followed by each of
// genericRouteSuffixes ("decisionCreate", ..., "contextsList"). The project
// row is listed for completeness; the project routes answer its names first.
struct ApiRoute {
    std::string_view name;
    std::string_view kind;     // record kind
    std::string_view listKey;  // member of the list reply
};
inline constexpr std::array<std::string_view, 5> genericRouteSuffixes = {"Create", "Update", "Delete", "Get", "sList"};
inline constexpr std::array<ApiRoute, 7> genericRecordRoutes = {{
    {"project", "projects", "projects"},
    {"decision", "decisions", "decisions"},
    {"task", "tasks", "tasks"},
    {"response", "responses", "responses"},
    {"context", "context", "contexts"},
    {"receiptRule", "receiptRules", "receiptRules"},
    {"team", "teams", "teams"},
}};

// The admin list table. "responsesList" and "teamsList" are answered by the
// generic rows first.
struct AdminListRoute {
    std::string_view route;
    std::string_view kind;
    std::string_view listKey;
};
inline constexpr std::array<AdminListRoute, 7> adminListRoutes = {{
    {"adminReceipts", "receipts", "receipts"},
    {"adminDecisions", "decisions", "decisions"},
    {"adminTasks", "tasks", "tasks"},
    {"adminContext", "context", "contexts"},
    {"adminProjectMemory", "memory", "memories"},
    {"responsesList", "responses", "responses"},
    {"teamsList", "teams", "teams"},
}};

// The admin detail table. "adminProjectMemoryDetail" is answered by the
// memory detail route first.
struct AdminDetailRoute {
    std::string_view route;
    std::string_view kind;
};
inline constexpr std::array<AdminDetailRoute, 5> adminDetailRoutes = {{
    {"adminReceipt", "receipts"},
    {"adminDecision", "decisions"},
    {"adminTask", "tasks"},
    {"adminContextDetail", "context"},
    {"adminProjectMemoryDetail", "memory"},
}};

// The admin rewrite: "admin" + X ending in Create/Update/Delete (not
// "adminApiKey...") becomes X with its first letter lower-cased.
std::string rewriteAdminRoute(std::string_view route);

// Routes beginning with this go to the dashboard password handler.
inline constexpr std::string_view kDashboardPasswordPrefix = "dashboard/password/";

// Merges the payload in place: each member of its "data" object (when that
// is an object) is copied over the top-level member of the same name; "data"
// itself stays (unless "data" holds a "data" member, which then replaces
// it). Returns whether there was a "data" object. Only the "data" object's
// members are copied; nothing else of the payload is.
bool mergePayloadData(JsonValue& payload);

// Handles one API request (route behind the API prefix, the front's working
// copy of the request, the parsed payload object, which the router takes and
// merges in place) with the process-wide table. Holds store.mutex from start
// to reply, released on every exit. The owner test reads the payload's
// top-level members as sent, before the merge; it never parses the body.
// Exceptions of the frame and of handlers pass through unchanged.
HttpResponse handleApiRequest(RecordStore& store, std::string_view route, const HttpRequest& request,
                              JsonValue payload);
// Same, with an explicit table.
HttpResponse handleApiRequest(RecordStore& store, std::string_view route, const HttpRequest& request, JsonValue payload,
                              const ApiRouteTable& table);

}  // namespace tarnwick::server
