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
#include "tests/api/route_rows.h"

namespace tarnwick::server {
namespace {

using testing::Caller;
using testing::KeyGate;
using testing::Methods;
using testing::RouteRow;
using testing::routeRows;

std::string stageText(std::optional<DispatchStage> stage) {
    return stage ? "stage " + std::to_string(static_cast<int>(*stage)) : std::string("the frame");
}

// What is wrong with the caller class and key gate `entry` carries, against
// its row; "" when both agree.
std::string accessFault(const RouteRow& row, const ApiRouteTable::Entry& entry) {
    const RouteCaller caller = row.caller == Caller::client ? RouteCaller::client : RouteCaller::owner;
    const ProjectKeyGate gate = row.gate == KeyGate::key            ? ProjectKeyGate::required
                                : row.gate == KeyGate::ownerMayOmit ? ProjectKeyGate::ownerMayOmit
                                                                    : ProjectKeyGate::none;
    std::string fault;
    if (entry.caller != caller) fault += ": the table gives it another caller class";
    if (entry.gate != gate) fault += ": the table gives it another project-key gate";
    return fault;
}

// Every registration of `table` that the rows do not place exactly so: a
// name outside the rows (or misspelt), a name the frame answers, a
// dashboard password route, a stage, method, caller class or key gate other
// than its row's, or the same registration twice.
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
            if (*row->stage == entry.stage && row->method == entry.method) {
                placed = true;
                if (const std::string fault = accessFault(*row, entry); !fault.empty()) faults.push_back(where + fault);
            }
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
        const DispatchStage expected =
            detail.route == "adminProjectMemoryDetail" ? DispatchStage::memoryDetail : DispatchStage::adminDetails;
        EXPECT_EQ(stagesOf(detail.route), Stages{expected}) << detail.route;
    }
}

TEST(RouteTable, EveryRegisteredRouteIsPlacedAsTheTableSays) {
    const std::vector<std::string> faults = registrationFaults(apiRouteTable());
    for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

TEST(RouteTable, TheFrameAnswersExactlyItsRowsOpenToClientsWithoutAKey) {
    ApiRouteTable frame;
    registerIdentityRoutes(frame);
    std::vector<std::string> answered;
    for (const ApiRouteTable::Entry& entry : frame.entries()) {
        answered.push_back(entry.name);
        EXPECT_EQ(entry.stage, DispatchStage::identityRoutes) << entry.name;
        EXPECT_TRUE(entry.method.empty()) << entry.name;
        EXPECT_EQ(entry.caller, RouteCaller::client) << entry.name;
        EXPECT_EQ(entry.gate, ProjectKeyGate::none) << entry.name;
    }
    std::vector<std::string> frameRows;
    for (const RouteRow& row : routeRows()) {
        if (!row.stage) frameRows.emplace_back(row.route);
    }
    EXPECT_EQ(answered, frameRows);
}

TEST(RouteTable, MisplacedRegistrationsAreCaught) {
    ApiRouteTable good;
    good.add(DispatchStage::projectRoutes, "projectsList", RouteCaller::client, ProjectKeyGate::none, stub);
    good.add(DispatchStage::memoryDeletion, "adminProjectMemory", RouteCaller::owner, ProjectKeyGate::none, stub,
             "DELETE");
    good.add(DispatchStage::adminLists, "adminProjectMemory", RouteCaller::owner, ProjectKeyGate::none, stub);
    good.add(DispatchStage::genericRecords, "receiptRulesList", RouteCaller::owner, ProjectKeyGate::none, stub);
    EXPECT_TRUE(registrationFaults(good).empty());

    struct Case {
        DispatchStage stage;
        std::string name, method;
    };
    const std::vector<Case> misplaced = {
        {DispatchStage::projectRoutes, "projectsLst", ""},            // misspelt
        {DispatchStage::genericRecords, "receiptRuleList", ""},       // the list name is name + "sList"
        {DispatchStage::genericRecords, "projectGet", ""},            // another stage's route
        {DispatchStage::adminLists, "adminProjectMemory", "DELETE"},  // the wipe has its own stage
        {DispatchStage::settings, "me", ""},                          // the frame answers it
        {DispatchStage::settings, "dashboard/password/login", ""},    // the password hook does
        {DispatchStage::genericRecords, "adminDecisionCreate", ""},   // rewritten before dispatch
    };
    for (const Case& c : misplaced) {
        ApiRouteTable table;
        table.add(c.stage, c.name, RouteCaller::owner, ProjectKeyGate::none, stub, c.method);
        const std::vector<std::string> faults = registrationFaults(table);
        ASSERT_EQ(faults.size(), 1U) << c.name;
        EXPECT_NE(faults[0].find("\"" + c.name + "\""), std::string::npos) << faults[0];
    }
    // The right place with the wrong caller class or key gate.
    struct AccessCase {
        DispatchStage stage;
        std::string name;
        RouteCaller caller;
        ProjectKeyGate gate;
    };
    const std::vector<AccessCase> wrongAccess = {
        {DispatchStage::adminLists, "adminTasks", RouteCaller::owner, ProjectKeyGate::none},
        {DispatchStage::adminLists, "adminReceipts", RouteCaller::client, ProjectKeyGate::none},
        {DispatchStage::projectKeyClientRoutes, "decisionTree", RouteCaller::client, ProjectKeyGate::none},
        {DispatchStage::memoryRoutes, "memorySessionToggle", RouteCaller::client, ProjectKeyGate::required},
    };
    for (const AccessCase& c : wrongAccess) {
        ApiRouteTable table;
        table.add(c.stage, c.name, c.caller, c.gate, stub);
        const std::vector<std::string> faults = registrationFaults(table);
        ASSERT_EQ(faults.size(), 1U) << c.name;
        EXPECT_NE(faults[0].find("\"" + c.name + "\""), std::string::npos) << faults[0];
    }
    ApiRouteTable twice;
    twice.add(DispatchStage::settings, "adminSettings", RouteCaller::owner, ProjectKeyGate::none, stub);
    twice.add(DispatchStage::settings, "adminSettings", RouteCaller::owner, ProjectKeyGate::none, stub);
    EXPECT_EQ(registrationFaults(twice).size(), 1U);
}

}  // namespace
}  // namespace tarnwick::server
