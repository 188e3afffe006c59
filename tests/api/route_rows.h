#pragma once

// The API's route table as rows, written out by hand apart from the router:
// every route name with its method rule, its caller class, its project-key
// gate and the dispatch stage that answers it. The route-table
// test checks the router's predicates and registrations against them; the
// authorisation matrix derives its expected replies from them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/api/api_router.h"

namespace tarnwick::server::testing {

enum class Methods { any, mutation };            // mutation: POST, PATCH or DELETE only
enum class Caller { owner, client };             // client: the owner or an admitted API key
enum class KeyGate { none, key, ownerMayOmit };  // ownerMayOmit: the owner may leave the key out

struct RouteRow {
    std::string_view route;
    Methods methods;
    Caller caller;
    KeyGate gate;
    std::optional<DispatchStage> stage;  // nullopt: answered by the router's frame
    std::string_view method = {};        // the one method this row answers; empty: any
};

constexpr std::optional<DispatchStage> kFrame = std::nullopt;

inline std::vector<RouteRow> routeRows() {
    using enum Methods;
    using enum Caller;
    using enum KeyGate;
    using S = DispatchStage;
    std::vector<RouteRow> rows = {
        // Identity and session routes, answered by the frame.
        {"localSession", mutation, client, none, kFrame},
        {"login", any, client, none, kFrame},
        {"me", any, client, none, kFrame},
        {"auth/session", any, client, none, kFrame},
        {"logout", mutation, client, none, kFrame},
        // Projects.
        {"projectsList", any, client, none, S::projectRoutes},
        {"projectCreate", mutation, owner, none, S::projectRoutes},
        {"projectGet", any, owner, none, S::projectRoutes},
        {"projectUpdate", mutation, owner, none, S::projectRoutes},
        {"projectDelete", mutation, owner, none, S::projectRoutes},
        {"projectDefaultsRestore", mutation, owner, none, S::projectRoutes},
        {"adminProjectKeyRotate", mutation, owner, none, S::projectKeyRotation},
        // Project-key client routes.
        {"projectInstallationValidate", any, client, key, S::projectKeyClientRoutes},
        {"decisionTree", any, client, key, S::projectKeyClientRoutes},
        {"localConfigSync", mutation, client, key, S::projectKeyClientRoutes},
        // Ingests.
        {"contextIngest", mutation, client, key, S::ingestRoutes},
        {"receiptIngest", mutation, client, key, S::ingestRoutes},
        // Memory and recall.
        {"memoryRecallPreview", any, client, ownerMayOmit, S::memoryRoutes},
        {"memoryRecallConfig", any, client, ownerMayOmit, S::memoryRoutes},
        {"memoryRecallConfigUpdate", mutation, owner, ownerMayOmit, S::memoryRoutes},
        {"memorySessionToggle", mutation, client, ownerMayOmit, S::memoryRoutes},
        {"memoryRecallInsights", any, owner, ownerMayOmit, S::recallInsights},
        {"adminProjectMemory", any, owner, none, S::memoryDeletion, "DELETE"},
        {"adminProjectMemory", any, owner, none, S::adminLists},
        {"adminProjectMemoryDetail", any, owner, none, S::memoryDetail},
        {"adminContextTree", any, owner, none, S::contextTree},
        // Admin lists and details.
        {"adminReceipts", any, owner, none, S::adminLists},
        {"adminDecisions", any, owner, none, S::adminLists},
        {"adminTasks", any, client, none, S::adminLists},
        {"adminContext", any, owner, none, S::adminLists},
        {"adminReceipt", any, owner, none, S::adminDetails},
        {"adminDecision", any, owner, none, S::adminDetails},
        {"adminTask", any, owner, none, S::adminDetails},
        {"adminContextDetail", any, owner, none, S::adminDetails},
        // Language packs, analytics.
        {"adminLanguagePacks", any, owner, none, S::languagePacks},
        {"adminLanguagePack", any, owner, none, S::languagePacks},
        {"projectLanguagePacksList", any, owner, none, S::languagePacks},
        {"projectLanguagePackCreate", mutation, owner, none, S::languagePacks},
        {"projectLanguagePackDelete", mutation, owner, none, S::languagePacks},
        {"adminDashboard", any, owner, none, S::analytics},
        {"adminInsights", any, owner, none, S::analytics},
        // Users, account, keys, settings.
        {"userCreate", mutation, owner, none, S::usersAndAccount},
        {"userUpdate", mutation, owner, none, S::usersAndAccount},
        {"accountUpdate", mutation, owner, none, S::usersAndAccount},
        {"adminApiKeyCreate", mutation, owner, none, S::apiKeys},
        {"adminApiKeyRotate", mutation, owner, none, S::apiKeys},
        {"adminApiKeyRevoke", mutation, owner, none, S::apiKeys},
        {"adminAccountApiKeyRotate", mutation, owner, none, S::apiKeys},
        {"adminApiKeyRotation", any, owner, none, S::apiKeys},
        {"adminAccountApiKeyRotation", any, owner, none, S::apiKeys},
        {"adminProjectKeyRotation", any, owner, none, S::apiKeys},
        {"adminSettings", any, owner, none, S::settings},
        {"eventTracking", any, owner, none, S::settings},
    };
    // The generic record routes: six rows of five names each.
    static const std::vector<std::string> genericNames = [] {
        std::vector<std::string> names;
        for (std::string_view row : {"decision", "task", "response", "context", "receiptRule", "team"}) {
            for (std::string_view suffix : {"Create", "Update", "Delete", "Get", "sList"}) {
                names.push_back(std::string(row) + std::string(suffix));
            }
        }
        return names;
    }();
    for (const std::string& name : genericNames) {
        const bool changes = name.ends_with("Create") || name.ends_with("Update") || name.ends_with("Delete");
        rows.push_back({name, changes ? mutation : any, owner, none, S::genericRecords});
    }
    return rows;
}

}  // namespace tarnwick::server::testing
