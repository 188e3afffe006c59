// The authorisation matrix: every route name of the route tables and of the
// registered dispatch table, sent by every kind of caller, with the reply the
// router's rules give for that cell. A refusal must be exactly the frame's
// refusal; an admitted call must get past every step of the frame. No reply
// may hold a key hash, and none may hold a secret the caller did not present
// itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/api/api_router.h"
#include "server/api/identity_routes.h"
#include "server/core/digest.h"
#include "server/store/statement.h"
#include "tests/api/api_test_support.h"
#include "tests/api/route_matrix_support.h"

namespace tarnwick::server {
namespace {

using testing::Caller;
using testing::Fixture;
using testing::kCallers;
using testing::KeyGate;
using testing::LoopbackApi;
using testing::MatrixRoute;
using testing::matrixRoutes;
using testing::Methods;
using testing::object;
using testing::RouteRow;
using testing::Who;
using testing::WireReply;

// What the cell must answer: a refusal (status and code), or admitted.
struct Cell {
    int status = 0;  // 0: admitted, the route's own reply
    std::string code;
};

// The router's rules, in their order, for one route, caller and method.
Cell expectedCell(const RouteRow& row, Who who, const std::string& method) {
    if (who == Who::foreignHost) return {403, "origin_not_allowed"};  // the front's Host guard
    const bool reads = method == "GET" || method == "HEAD";
    if (row.methods == Methods::mutation && reads) return {405, "method_not_allowed"};
    const bool owner = actsAsOwner(who, reads);
    if (who == Who::sessionWithoutCsrf && !reads) return {403, "csrf_required"};
    if (!owner) {
        switch (who) {
            case Who::disabledUserKey: return {401, "client_user_disabled"};
            case Who::apiKey:
            case Who::apiKeyAndProjectKey:
                if (row.caller != Caller::client) return {403, "server_owner_required"};
                break;
            default: return {401, "local_authorization_required"};
        }
    }
    if (who == Who::ownerForeignOrigin) return {403, "origin_not_allowed"};
    if (row.gate != KeyGate::none && who != Who::apiKeyAndProjectKey && !(owner && row.gate == KeyGate::ownerMayOmit)) {
        return {403, "invalid_project_key"};
    }
    return {};
}

// The codes with which the frame refuses; an admitted call never gets them.
const std::set<std::string> kFrameRefusals = {
    "method_not_allowed",   "csrf_required",        "local_authorization_required",
    "client_user_required", "client_user_disabled", "server_owner_required",
    "origin_not_allowed",   "invalid_user_scope",   "invalid_project_key"};

std::string describe(const std::string& route, std::string_view caller, const std::string& method) {
    return method + " " + route + " as " + std::string(caller);
}

// Faults of one reply against its cell: a refusal other than the expected
// one, an admitted call refused by the frame or failing, a hash or a secret
// the caller did not present.
void checkReply(const WireReply& reply, const Cell& expected, const std::vector<std::string>& forbidden,
                const std::vector<std::string>& hashes, const std::string& where) {
    const std::string code = testing::codeOf(reply);
    if (expected.status != 0) {
        EXPECT_EQ(reply.status, expected.status) << where << ": " << reply.body;
        EXPECT_EQ(code, expected.code) << where << ": " << reply.body;
    } else {
        EXPECT_NE(reply.status, 0) << where << ": no reply";
        EXPECT_LT(reply.status, 500) << where << ": " << reply.body;
        EXPECT_NE(reply.status, 401) << where << ": " << reply.body;
        EXPECT_EQ(kFrameRefusals.count(code), 0U) << where << ": " << reply.body;
    }
    const std::string wire = reply.head + reply.body;
    for (const std::string& hash : hashes) EXPECT_EQ(wire.find(hash), std::string::npos) << where << ": a key hash";
    for (const std::string& secret : forbidden) {
        EXPECT_EQ(wire.find(secret), std::string::npos) << where << ": a secret the caller did not present";
    }
}

TEST(AuthorisationMatrix, EveryRouteAgainstEveryCaller) {
    LoopbackApi api;
    const Fixture fixture;
    fixture.seed(api);
    const std::vector<MatrixRoute> routes = matrixRoutes();
    std::size_t cells = 0;
    std::size_t refused = 0;
    std::map<std::string, std::size_t> refusalsByCode;
    for (const MatrixRoute& route : routes) {
        for (const auto& [who, callerName] : kCallers) {
            for (const std::string& method : route.methods) {
                const std::string ownerToken = api.ownerToken();
                const std::vector<std::string> presented = fixture.secretsPresented(who, ownerToken);
                std::vector<std::string> forbidden;
                for (const std::string& secret : fixture.allSecrets(ownerToken)) {
                    if (std::find(presented.begin(), presented.end(), secret) == presented.end()) {
                        forbidden.push_back(secret);
                    }
                }
                const Cell expected = expectedCell(route.row, who, method);
                const WireReply reply = sendAs(api, fixture, who, method, route.name);
                checkReply(reply, expected, forbidden, fixture.hashes(), describe(route.name, callerName, method));
                ++cells;
                if (expected.status != 0) {
                    ++refused;
                    ++refusalsByCode[expected.code];
                } else {
                    fixture.seed(api);
                }
            }
        }
    }
    std::cout << "authorisation matrix: " << cells << " cells checked (" << routes.size() << " route names, "
              << kCallers.size() << " callers, GET and POST and DELETE where a route registers it); " << refused
              << " refused, " << (cells - refused) << " admitted\n";
    for (const auto& [code, count] : refusalsByCode) std::cout << "  refused " << code << ": " << count << "\n";
    EXPECT_GT(routes.size(), 100U);
}

// The request front's own owner routes: the owner test alone decides.
TEST(AuthorisationMatrix, OwnerRoutesOfTheFront) {
    LoopbackApi api;
    const Fixture fixture;
    fixture.seed(api);
    std::size_t cells = 0;
    for (const auto& [who, callerName] : kCallers) {
        for (const std::string method : {"GET", "POST"}) {
            const bool owner = actsAsOwner(who, method == "GET");
            const std::string where = describe("owner/status", callerName, method);
            const WireReply status = sendAs(api, fixture, who, method, "owner/status");
            const int expected = who == Who::foreignHost ? 403 : owner ? 200 : 401;
            EXPECT_EQ(status.status, expected) << where << ": " << status.body;
            ++cells;
            // "owner/stop" would end the server for the owner: only its refusals.
            if (!owner) {
                const WireReply stop = sendAs(api, fixture, who, method, "owner/stop");
                EXPECT_EQ(stop.status, who == Who::foreignHost ? 403 : 401)
                    << describe("owner/stop", callerName, method);
                ++cells;
            }
        }
    }
    EXPECT_FALSE(stopRequested.load());
    std::cout << "owner routes of the front: " << cells << " cells checked\n";
}

// The one cell the route table decides by the body: a POST of
// "memoryRecallConfig" whose payload, as sent, has a "data" object is an
// update, and only the owner may make it.
TEST(AuthorisationMatrix, RecallSettingsUpdateThroughTheReadRouteNeedsTheOwner) {
    LoopbackApi api;
    const Fixture fixture;
    fixture.seed(api);
    const std::string route = "memoryRecallConfig?projectId=" + fixture.projectId;
    const std::string update = "{\"data\":{\"enabled\":false}}";
    const WireReply client = api.withApiKey("POST", route, fixture.keySecret, fixture.projectKey, update);
    EXPECT_EQ(client.status, 403) << client.body;
    EXPECT_EQ(testing::codeOf(client), "server_owner_required");
    EXPECT_EQ(api.withApiKey("POST", route, fixture.keySecret, fixture.projectKey, "{\"enabled\":false}").status, 200)
        << "without a data object the POST only reads";
    const WireReply owner = api.asOwner("POST", route, update);
    EXPECT_EQ(owner.status, 200) << owner.body;
    EXPECT_FALSE(boolMember(testing::jsonOf(owner).member("config"), "enabled", true));
}

}  // namespace
}  // namespace tarnwick::server
