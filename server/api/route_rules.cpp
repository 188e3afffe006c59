/*
 * Decides from a route name alone whether it counts as a mutation, who may call it, how the
 * project-key gate applies and what an admin name is rewritten to. The functions hold no state and
 * compare names case-sensitively with the tables here and in the header. The two fallbacks for
 * unregistered names build on isClientRoute and isProjectKeyRoute, so editing the header's lists
 * changes their answers too.
 */
#include "server/api/route_rules.h"

#include <algorithm>

namespace tarnwick::server {
namespace {

constexpr std::array<std::string_view, 5> kMutationSuffixes = {"Create", "Update", "Delete", "Rotate", "Revoke"};
constexpr std::array<std::string_view, 7> kMutationNames = {
    "projectDefaultsRestore", "contextIngest", "receiptIngest", "localConfigSync",
    "memorySessionToggle",    "logout",        "localSession"};
// Rotate and Revoke are left out, so adminProjectKeyRotate keeps its full name.
constexpr std::array<std::string_view, 3> kAdminRewriteSuffixes = {"Create", "Update", "Delete"};
constexpr std::string_view kAdminPrefix = "admin";
constexpr std::string_view kAdminApiKeyPrefix = "adminApiKey";

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view route) noexcept {
    return std::find(names.begin(), names.end(), route) != names.end();
}

template <std::size_t N>
bool endsWithAny(std::string_view route, const std::array<std::string_view, N>& suffixes) noexcept {
    return std::any_of(suffixes.begin(), suffixes.end(),
                       [route](std::string_view suffix) { return route.ends_with(suffix); });
}

}  // namespace

bool isMutationRoute(std::string_view route) noexcept {
    return endsWithAny(route, kMutationSuffixes) || contains(kMutationNames, route);
}

bool isClientRoute(std::string_view route) noexcept { return contains(clientRoutes, route); }

bool isProjectKeyRoute(std::string_view route) noexcept {
    return contains(projectKeyRoutes, route) || route.starts_with(kProjectKeyRoutePrefix);
}

RouteCaller unregisteredRouteCaller(std::string_view route) noexcept {
    return isClientRoute(route) ? RouteCaller::client : RouteCaller::owner;
}

ProjectKeyGate unregisteredRouteGate(std::string_view route) noexcept {
    if (!isProjectKeyRoute(route)) return ProjectKeyGate::none;
    // Reached only by gated names: memoryRecallPreview gives ownerMayOmit, decisionTree gives
    // required.
    const bool ownerMayOmit = route.starts_with(kProjectKeyRoutePrefix) || route == "memorySessionToggle";
    return ownerMayOmit ? ProjectKeyGate::ownerMayOmit : ProjectKeyGate::required;
}

// For example, adminProjectUpdate becomes projectUpdate, while adminApiKeyCreate and adminTasks
// come back unchanged.
std::string rewriteAdminRoute(std::string_view route) {
    if (!route.starts_with(kAdminPrefix) || route.starts_with(kAdminApiKeyPrefix) ||
        !endsWithAny(route, kAdminRewriteSuffixes)) {
        return std::string(route);
    }
    std::string rewritten(route.substr(kAdminPrefix.size()));
    // ASCII only: the rewrite never depends on the locale.
    if (!rewritten.empty() && rewritten[0] >= 'A' && rewritten[0] <= 'Z') {
        rewritten[0] = static_cast<char>(rewritten[0] - 'A' + 'a');
    }
    return rewritten;
}

}  // namespace tarnwick::server
