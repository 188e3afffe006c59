#pragma once

// The route rules: the route names and the rules that decide, from a name
// alone, how the router treats a request (method rule, admin rewrite, the
// names a client may call, the project-key gate, the password prefix), and
// the record tables the generic and admin routes are built from. Data and
// pure functions only, so any unit may include it without pulling in the
// router or the store.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::server {

// Who may call a route: the owner only, or also a client admitted by its
// API key.
enum class RouteCaller { owner, client };

// The project-key gate of a route: none; the key of the named project is
// required; or required of clients only (the owner may leave it out).
enum class ProjectKeyGate { none, required, ownerMayOmit };

// Route names that more than one unit needs.
inline constexpr std::string_view kContextIngestRoute = "contextIngest";
inline constexpr std::string_view kReceiptIngestRoute = "receiptIngest";

// Routes beginning with this go to the dashboard password handler.
inline constexpr std::string_view kDashboardPasswordPrefix = "dashboard/password/";

// Routes that accept only POST, PATCH or DELETE: names ending in Create,
// Update, Delete, Rotate or Revoke, and seven named routes.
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

// The caller class and key gate of a name no table entry answers, so that
// it is refused or gated by its name before it answers route_not_found: a
// client may call the names of clientRoutes, every other name is the
// owner's; the names of projectKeyRoutes and those beginning with
// "memoryRecall" are gated, and the owner may leave the key out on the
// latter and on "memorySessionToggle". Registered entries carry their own
// class and gate, which agree with these lists.
RouteCaller unregisteredRouteCaller(std::string_view route) noexcept;
ProjectKeyGate unregisteredRouteGate(std::string_view route) noexcept;

// The admin rewrite: "admin" + X ending in Create/Update/Delete (not
// "adminApiKey...") becomes X with its first letter lower-cased.
std::string rewriteAdminRoute(std::string_view route);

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
// generic rows first. Only the task list is open to clients.
struct AdminListRoute {
    std::string_view route;
    std::string_view kind;
    std::string_view listKey;
    RouteCaller caller = RouteCaller::owner;
};
inline constexpr std::array<AdminListRoute, 7> adminListRoutes = {{
    {"adminReceipts", "receipts", "receipts"},
    {"adminDecisions", "decisions", "decisions"},
    {"adminTasks", "tasks", "tasks", RouteCaller::client},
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

}  // namespace tarnwick::server
