#pragma once

// The dispatch table and what a route handler is given: the context the
// router's frame establishes, the handler type, the places of the dispatch
// list and the table the route modules fill.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/api/route_rules.h"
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

// A route handler. Called with the store's lock held; returns the reply.
// Exceptions pass through the router to the request front. The call and
// everything it refers to live until the handler returns.
using RouteHandler = std::function<HttpResponse(const RouteCall&)>;

// Places of the dispatch list, in matching order. Where two registrations
// share a name, the earlier place answers. The first two are the frame's
// own: the dashboard password routes, answered before any credential step,
// and the identity and session routes, answered once the caller, its
// identity and the origin are established, before the retention sweep, the
// user scope and the project-key gate. The project-key gate runs, for the
// entries that carry one, before every place after the identity routes.
enum class DispatchStage : int {
    dashboardPassword = -1,      // every route under "dashboard/password/"
    identityRoutes = 0,          // localSession, login, me, auth/session, logout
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

// The dispatch table: route name (and optionally one method) -> who may
// call it, its project-key gate and its handler. Filled before serving
// starts; lookups are read-only and may run on any number of threads at
// once. Not safe to add while other threads look up.
class ApiRouteTable {
public:
    struct Entry {
        DispatchStage stage;
        std::string name;
        std::string method;  // empty: any method
        RouteCaller caller;  // whether an admitted client may call it
        ProjectKeyGate gate;
        RouteHandler handler;
    };

    // Adds a handler for exactly `name`; with a non-empty `method` the entry
    // answers only that method. Later additions never displace an entry at
    // an earlier stage; at the same stage the first added wins.
    void add(DispatchStage stage, std::string name, RouteCaller caller, ProjectKeyGate gate, RouteHandler handler,
             std::string method = {});

    // The entry that answers `route` with `method`, or nullptr.
    const Entry* find(std::string_view route, std::string_view method) const;

    // Every entry, in the order added (read-only). The password entry is
    // not among them.
    const std::vector<Entry>& entries() const noexcept { return entries_; }

    // Installs the handler of every route under "dashboard/password/". The
    // frame calls it before any credential step of its own, with the whole
    // route (not rewritten), the merged payload and the owner test's verdict
    // on the payload as sent in the call's context; the handler makes its
    // own method, owner and browser checks, so the entry's caller and gate
    // are not applied.
    void setDashboardPasswordHandler(RouteHandler handler);
    // The password entry, or nullptr when none is installed.
    const Entry* dashboardPasswordEntry() const noexcept { return password_.handler ? &password_ : nullptr; }

private:
    std::vector<Entry> entries_;
    Entry password_{DispatchStage::dashboardPassword,
                    std::string(kDashboardPasswordPrefix),
                    {},
                    RouteCaller::client,
                    ProjectKeyGate::none,
                    {}};
};

}  // namespace tarnwick::server
