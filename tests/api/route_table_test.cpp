// The API's route table as rows: every route name with its method rule, its
// caller class, its project-key gate and the dispatch stage that answers it.
// The router's predicates and the registered dispatch table are checked
// against these rows, so a route module that registers a name outside them,
// misspelt, twice, or at another stage fails here. A row whose handler is not
// registered yet is fine: that route answers 404 route_not_found until then.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/api/api_router.h"
#include "server/api/identity_routes.h"
#include "server/api/route_support.h"

namespace tarnwick::server {
namespace {

enum class Methods { any, mutation };         // mutation: POST, PATCH or DELETE only
enum class Caller { owner, client };          // client: the owner or an admitted API key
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

std::vector<RouteRow> routeRows() {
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

std::string stageText(std::optional<DispatchStage> stage) {
    return stage ? "stage " + std::to_string(static_cast<int>(*stage)) : std::string("the frame");
}

// Every registration of `table` that the rows do not place exactly so: a
// name outside the rows (or misspelt), a name the frame answers, a
// dashboard password route, a stage or method other than its row's, or the
// same registration twice.
std::vector<std::string> registrationFaults(const ApiRouteTable& table) {
    const std::vector<RouteRow> rows = routeRows();
    std::vector<std::string> faults;
    const auto& entries = table.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ApiRouteTable::Entry& entry = entries[i];
        const std::string where = "\"" + entry.name + "\" (" + stageText(entry.stage) +
                                  (entry.method.empty() ? "" : ", " + entry.method) + ")";
        if (entry.name.starts_with(kDashboardPasswordPrefix)) {
            faults.push_back(where + ": the dashboard password routes go to setDashboardPasswordHandler");
            continue;
        }
        std::vector<const RouteRow*> named;
        for (const RouteRow& row : rows) {
            if (row.route == entry.name) named.push_back(&row);
        }
        if (named.empty()) {
            faults.push_back(where + ": no route of the table has this name");
            continue;
        }
        bool placed = false;
        for (const RouteRow* row : named) {
            if (!row->stage) {
                faults.push_back(where + ": answered by the frame, a registration is never reached");
                placed = true;
                break;
            }
            if (*row->stage == entry.stage && row->method == entry.method) placed = true;
        }
        if (!placed) {
            std::string expected;
            for (const RouteRow* row : named) {
                expected += (expected.empty() ? "" : " or ") + stageText(row->stage) +
                            (row->method.empty() ? "" : ", " + std::string(row->method));
            }
            faults.push_back(where + ": the table places it at " + expected);
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (entries[j].name == entry.name && entries[j].stage == entry.stage && entries[j].method == entry.method) {
                faults.push_back(where + ": registered twice");
            }
        }
    }
    return faults;
}

HttpResponse stub(const RouteCall&) { return jsonOk({}); }

TEST(RouteTable, PredicatesAgreeWithTheRows) {
    for (const RouteRow& row : routeRows()) {
        const std::string route(row.route);
        EXPECT_EQ(isMutationRoute(route), row.methods == Methods::mutation) << route;
        EXPECT_EQ(isClientRoute(route), row.caller == Caller::client) << route;
        EXPECT_EQ(isProjectKeyRoute(route), row.gate != KeyGate::none) << route;
        // The owner may leave the key out exactly on the memory routes.
        EXPECT_EQ(route.starts_with(kProjectKeyRoutePrefix) || route == "memorySessionToggle",
                  row.gate == KeyGate::ownerMayOmit)
            << route;
        EXPECT_EQ(isIdentityRoute(route), !row.stage.has_value()) << route;
        EXPECT_EQ(rewriteAdminRoute(route), route) << "every row is named as the router dispatches it";
    }
    // Every client route and every listed project-key route has a row.
    const std::vector<RouteRow> rows = routeRows();
    const auto hasRow = [&rows](std::string_view route) {
        for (const RouteRow& row : rows) {
            if (row.route == route) return true;
        }
        return false;
    };
    for (std::string_view route : clientRoutes) EXPECT_TRUE(hasRow(route)) << route;
    for (std::string_view route : projectKeyRoutes) EXPECT_TRUE(hasRow(route)) << route;
}

TEST(RouteTable, RecordTablesAgreeWithTheRows) {
    const std::vector<RouteRow> rows = routeRows();
    const auto stagesOf = [&rows](std::string_view route) {
        std::vector<DispatchStage> stages;
        for (const RouteRow& row : rows) {
            if (row.route == route && row.stage) stages.push_back(*row.stage);
        }
        return stages;
    };
    using Stages = std::vector<DispatchStage>;
    for (const ApiRoute& generic : genericRecordRoutes) {
        // The project row's names are answered by the project routes first.
        const DispatchStage expected =
            generic.name == "project" ? DispatchStage::projectRoutes : DispatchStage::genericRecords;
        for (std::string_view suffix : genericRouteSuffixes) {
            const std::string route = std::string(generic.name) + std::string(suffix);
            EXPECT_EQ(stagesOf(route), Stages{expected}) << route;
        }
    }
    for (const AdminListRoute& list : adminListRoutes) {
        const std::string route(list.route);
        if (route == "responsesList" || route == "teamsList") {
            EXPECT_EQ(stagesOf(route), Stages{DispatchStage::genericRecords}) << route;
        } else if (route == "adminProjectMemory") {
            EXPECT_EQ(stagesOf(route), (Stages{DispatchStage::memoryDeletion, DispatchStage::adminLists}));
        } else {
            EXPECT_EQ(stagesOf(route), Stages{DispatchStage::adminLists}) << route;
        }
    }
    for (const AdminDetailRoute& detail : adminDetailRoutes) {
        const DispatchStage expected = detail.route == "adminProjectMemoryDetail" ? DispatchStage::memoryDetail
                                                                                   : DispatchStage::adminDetails;
        EXPECT_EQ(stagesOf(detail.route), Stages{expected}) << detail.route;
    }
}

TEST(RouteTable, EveryRegisteredRouteIsPlacedAsTheTableSays) {
    const std::vector<std::string> faults = registrationFaults(apiRouteTable());
    for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

TEST(RouteTable, MisplacedRegistrationsAreCaught) {
    ApiRouteTable good;
    good.add(DispatchStage::projectRoutes, "projectsList", stub);
    good.add(DispatchStage::memoryDeletion, "adminProjectMemory", stub, "DELETE");
    good.add(DispatchStage::adminLists, "adminProjectMemory", stub);
    good.add(DispatchStage::genericRecords, "receiptRulesList", stub);
    EXPECT_TRUE(registrationFaults(good).empty());

    struct Case {
        DispatchStage stage;
        std::string name, method;
    };
    const std::vector<Case> misplaced = {
        {DispatchStage::projectRoutes, "projectsLst", ""},              // misspelt
        {DispatchStage::genericRecords, "receiptRuleList", ""},         // the list name is name + "sList"
        {DispatchStage::genericRecords, "projectGet", ""},              // another stage's route
        {DispatchStage::adminLists, "adminProjectMemory", "DELETE"},    // the wipe has its own stage
        {DispatchStage::settings, "me", ""},                            // the frame answers it
        {DispatchStage::settings, "dashboard/password/login", ""},      // the password hook does
        {DispatchStage::genericRecords, "adminDecisionCreate", ""},     // rewritten before dispatch
    };
    for (const Case& c : misplaced) {
        ApiRouteTable table;
        table.add(c.stage, c.name, stub, c.method);
        const std::vector<std::string> faults = registrationFaults(table);
        ASSERT_EQ(faults.size(), 1U) << c.name;
        EXPECT_NE(faults[0].find("\"" + c.name + "\""), std::string::npos) << faults[0];
    }
    ApiRouteTable twice;
    twice.add(DispatchStage::settings, "adminSettings", stub);
    twice.add(DispatchStage::settings, "adminSettings", stub);
    EXPECT_EQ(registrationFaults(twice).size(), 1U);
}

}  // namespace
}  // namespace tarnwick::server
