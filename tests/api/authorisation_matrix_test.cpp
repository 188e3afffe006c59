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
#include "tests/api/route_rows.h"

namespace tarnwick::server {
namespace {

using testing::Caller;
using testing::KeyGate;
using testing::LoopbackApi;
using testing::Methods;
using testing::object;
using testing::RouteRow;
using testing::WireReply;

enum class Who {
    none,                // no credential at all
    wrongToken,          // a bearer token that is nobody's
    apiKey,              // an active key of an active user
    apiKeyAndProjectKey, // the same with the project's key
    disabledUserKey,     // an active key whose user is disabled
    revokedKey,          // a revoked key
    owner,               // the owner token as bearer
    sessionWithoutCsrf,  // a live session cookie, no CSRF header
    sessionWithCsrf,     // a live session cookie with a matching 64-character CSRF pair
    ownerForeignOrigin,  // the owner token with an Origin of another host
    foreignHost,         // the owner token sent to a foreign Host
};

const std::vector<std::pair<Who, std::string_view>> kCallers = {
    {Who::none, "no credential"},
    {Who::wrongToken, "wrong token"},
    {Who::apiKey, "API key"},
    {Who::apiKeyAndProjectKey, "API key with project key"},
    {Who::disabledUserKey, "API key of a disabled user"},
    {Who::revokedKey, "revoked API key"},
    {Who::owner, "owner token"},
    {Who::sessionWithoutCsrf, "session cookie without CSRF"},
    {Who::sessionWithCsrf, "session cookie with CSRF"},
    {Who::ownerForeignOrigin, "owner token, foreign Origin"},
    {Who::foreignHost, "owner token, foreign Host"},
};

// The installation the matrix runs against: one project with its key, an
// active and a disabled client user, three keys and a browser session.
// Seeded again after every call that got past the frame, so that no call
// (a logout, a key rotation, a project deletion) changes a later cell.
struct Fixture {
    const std::string projectId = "p1";
    const std::string projectKey = std::string(64, 'a');
    const std::string keySecret = std::string(64, 'b');
    const std::string disabledUserKeySecret = std::string(64, 'c');
    const std::string revokedKeySecret = std::string(64, 'd');
    const std::string sessionToken = std::string(64, 'e');
    const std::string csrf = std::string(64, 'f');
    const std::string wrongToken = std::string(64, '9');

    void seed(LoopbackApi& api) const {
        RecordStore& store = api.store();
        std::lock_guard<std::recursive_mutex> hold(store.mutex);
        Transaction transaction(store.db);
        api.temp().put("projects", object({{"id", JsonValue(projectId)},
                                           {"name", JsonValue("Matrix")},
                                           {"status", JsonValue("active")},
                                           {"projectKeyHash", JsonValue(sha256Hex(projectKey))},
                                           {"projectKeyPrefix", JsonValue(projectKey.substr(0, 16))}}));
        api.temp().put("users", object({{"id", JsonValue("u1")}, {"status", JsonValue("active")}}));
        api.temp().put("users", object({{"id", JsonValue("u2")}, {"status", JsonValue("disabled")}}));
        api.temp().putApiKey("k1", keySecret, "u1");
        api.temp().putApiKey("k2", disabledUserKeySecret, "u2");
        api.temp().putApiKey("k3", revokedKeySecret, "u1", "disabled");
        api.temp().putSession(sessionToken, 3600);
        transaction.commit();
    }

    // Secrets that may be echoed to the caller who presented them, and only
    // to that caller.
    std::vector<std::string> secretsPresented(Who who, const std::string& ownerToken) const {
        switch (who) {
            case Who::none: return {};
            case Who::wrongToken: return {wrongToken};
            case Who::apiKey: return {keySecret};
            case Who::apiKeyAndProjectKey: return {keySecret, projectKey};
            case Who::disabledUserKey: return {disabledUserKeySecret};
            case Who::revokedKey: return {revokedKeySecret};
            case Who::sessionWithoutCsrf:
            case Who::sessionWithCsrf: return {sessionToken, csrf};
            case Who::owner:
            case Who::ownerForeignOrigin:
            case Who::foreignHost: return {ownerToken};
        }
        return {};
    }
    std::vector<std::string> allSecrets(const std::string& ownerToken) const {
        return {ownerToken, projectKey, keySecret, disabledUserKeySecret, revokedKeySecret, sessionToken};
    }
    // Stored hashes: never in any reply.
    std::vector<std::string> hashes() const {
        return {sha256Hex(projectKey), sha256Hex(keySecret), sha256Hex(disabledUserKeySecret),
                sha256Hex(revokedKeySecret)};
    }
};

WireReply call(LoopbackApi& api, const Fixture& fixture, Who who, const std::string& method,
               const std::string& route) {
    const std::string target = route + "?projectId=" + fixture.projectId;
    const std::string body = method == "GET" ? "" : "{}";
    const std::string bearer = "Authorization: Bearer " + api.ownerToken() + "\r\n";
    switch (who) {
        case Who::none: return api.api(method, target, "", body);
        case Who::wrongToken: return api.api(method, target, "Authorization: Bearer " + fixture.wrongToken + "\r\n", body);
        case Who::apiKey: return api.withApiKey(method, target, fixture.keySecret, "", body);
        case Who::apiKeyAndProjectKey:
            return api.withApiKey(method, target, fixture.keySecret, fixture.projectKey, body);
        case Who::disabledUserKey: return api.withApiKey(method, target, fixture.disabledUserKeySecret, "", body);
        case Who::revokedKey: return api.withApiKey(method, target, fixture.revokedKeySecret, "", body);
        case Who::owner: return api.api(method, target, bearer, body);
        case Who::sessionWithoutCsrf:
            return api.api(method, target,
                           "Cookie: tarnwick_session=" + fixture.sessionToken + "; tarnwick_csrf=" + fixture.csrf +
                               "\r\n",
                           body);
        case Who::sessionWithCsrf: return api.withSession(method, target, fixture.sessionToken, fixture.csrf, body);
        case Who::ownerForeignOrigin: return api.api(method, target, bearer + "Origin: http://tarnwick.invalid\r\n", body);
        case Who::foreignHost: return api.api(method, target, bearer, body, "tarnwick.invalid");
    }
    return {};
}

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
    const bool owner = who == Who::owner || who == Who::ownerForeignOrigin || who == Who::sessionWithCsrf ||
                       (who == Who::sessionWithoutCsrf && reads);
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
    if (row.gate != KeyGate::none && who != Who::apiKeyAndProjectKey &&
        !(owner && row.gate == KeyGate::ownerMayOmit)) {
        return {403, "invalid_project_key"};
    }
    return {};
}

// The codes with which the frame refuses; an admitted call never gets them.
const std::set<std::string> kFrameRefusals = {
    "method_not_allowed", "csrf_required",      "local_authorization_required", "client_user_required",
    "client_user_disabled", "server_owner_required", "origin_not_allowed",        "invalid_user_scope",
    "invalid_project_key"};

// The row the rules of the router give a name that has no row of its own.
RouteRow derivedRow(std::string_view name) {
    const std::string route(name);
    KeyGate gate = KeyGate::none;
    if (isProjectKeyRoute(route)) {
        gate = route.starts_with(kProjectKeyRoutePrefix) || route == "memorySessionToggle" ? KeyGate::ownerMayOmit
                                                                                            : KeyGate::key;
    }
    return {name, isMutationRoute(route) ? Methods::mutation : Methods::any,
            isClientRoute(route) ? Caller::client : Caller::owner, gate, DispatchStage::genericRecords};
}

// One route name to send, with the row that decides its cells and the
// methods to send it with.
struct MatrixRoute {
    std::string name;
    RouteRow row;
    std::vector<std::string> methods;
};

// Every name of the route tables: the transcribed rows, the generic, list
// and detail tables, the client and project-key lists, and every
// registration of the dispatch table (with its own method when it has one),
// plus the admin spelling of each name the admin rewrite shortens.
std::vector<MatrixRoute> matrixRoutes() {
    static const std::vector<RouteRow> rows = testing::routeRows();
    std::map<std::string, std::vector<std::string>> methodsOf;  // name -> one-method registrations
    std::set<std::string> names;
    for (const RouteRow& row : rows) {
        names.emplace(row.route);
        if (!row.method.empty()) methodsOf[std::string(row.route)].emplace_back(row.method);
    }
    for (const ApiRoute& generic : genericRecordRoutes) {
        for (std::string_view suffix : genericRouteSuffixes) names.insert(std::string(generic.name) + std::string(suffix));
    }
    for (const AdminListRoute& list : adminListRoutes) names.emplace(list.route);
    for (const AdminDetailRoute& detail : adminDetailRoutes) names.emplace(detail.route);
    for (std::string_view route : clientRoutes) names.emplace(route);
    for (std::string_view route : projectKeyRoutes) names.emplace(route);
    for (const ApiRouteTable::Entry& entry : apiRouteTable().entries()) {
        names.insert(entry.name);
        if (!entry.method.empty()) methodsOf[entry.name].push_back(entry.method);
    }
    const auto rowOf = [](const std::string& name) {
        for (const RouteRow& row : rows) {
            if (row.route == name) return row;
        }
        return derivedRow(name);
    };
    std::vector<MatrixRoute> routes;
    for (const std::string& name : names) {
        std::vector<std::string> methods = {"GET", "POST"};
        for (const std::string& method : methodsOf[name]) {
            if (std::find(methods.begin(), methods.end(), method) == methods.end()) methods.push_back(method);
        }
        routes.push_back({name, rowOf(name), methods});
        const bool shortened = name.ends_with("Create") || name.ends_with("Update") || name.ends_with("Delete");
        if (shortened && !name.starts_with("admin")) {
            std::string admin = "admin" + name;
            admin[5] = static_cast<char>(admin[5] - 'a' + 'A');
            if (rewriteAdminRoute(admin) == name) routes.push_back({admin, rowOf(name), {"GET", "POST"}});
        }
    }
    return routes;
}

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
                const WireReply reply = call(api, fixture, who, method, route.name);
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
    std::cout << "authorisation matrix: " << cells << " cells checked (" << routes.size() << " route names x "
              << kCallers.size() << " callers, GET and POST, DELETE where a route registers it); " << refused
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
            const bool reads = method == "GET";
            const bool owner = who == Who::owner || who == Who::ownerForeignOrigin || who == Who::sessionWithCsrf ||
                               (who == Who::sessionWithoutCsrf && reads);
            const std::string where = describe("owner/status", callerName, method);
            const WireReply status = call(api, fixture, who, method, "owner/status");
            const int expected = who == Who::foreignHost ? 403 : owner ? 200 : 401;
            EXPECT_EQ(status.status, expected) << where << ": " << status.body;
            ++cells;
            // "owner/stop" would end the server for the owner: only its refusals.
            if (!owner) {
                const WireReply stop = call(api, fixture, who, method, "owner/stop");
                EXPECT_EQ(stop.status, who == Who::foreignHost ? 403 : 401) << describe("owner/stop", callerName, method);
                ++cells;
            }
        }
    }
    EXPECT_FALSE(stopRequested.load());
    std::cout << "owner routes of the front: " << cells << " cells checked\n";
}

}  // namespace
}  // namespace tarnwick::server
