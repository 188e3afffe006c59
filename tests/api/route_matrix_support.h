#pragma once

// What the route-wide tests share: the callers an API request can come
// from, an installation seeded for them (a project with its key, client
// users, keys and a browser session), a sender for each caller, and every
// route name of the route tables and of the registered dispatch table.

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/api/api_router.h"
#include "server/core/digest.h"
#include "server/store/statement.h"
#include "tests/api/api_test_support.h"
#include "tests/api/route_rows.h"

namespace tarnwick::server::testing {

enum class Who {
    none,                 // no credential at all
    wrongToken,           // a bearer token that is nobody's
    apiKey,               // an active key of an active user
    apiKeyAndProjectKey,  // the same with the project's key
    disabledUserKey,      // an active key whose user is disabled
    revokedKey,           // a revoked key
    owner,                // the owner token as bearer
    sessionWithoutCsrf,   // a live session cookie, no CSRF header
    sessionWithCsrf,      // a live session cookie with a matching 64-character CSRF pair
    ownerForeignOrigin,   // the owner token with an Origin of another host
    foreignHost,          // the owner token sent to a foreign Host
};

// Whether the router takes `who` for the owner: the owner token (whatever
// the Origin), a session with its CSRF pair, and a session without it on
// the read methods.
inline bool actsAsOwner(Who who, bool reads) {
    return who == Who::owner || who == Who::ownerForeignOrigin || who == Who::sessionWithCsrf ||
           (who == Who::sessionWithoutCsrf && reads);
}

inline const std::vector<std::pair<Who, std::string_view>> kCallers = {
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
        const StoreHold hold(store);
        Transaction transaction(store.connection());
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

inline WireReply sendAs(LoopbackApi& api, const Fixture& fixture, Who who, const std::string& method,
                        const std::string& route) {
    const std::string target = route + "?projectId=" + fixture.projectId;
    const std::string body = method == "GET" ? "" : "{}";
    const std::string bearer = api.ownerHeader();
    switch (who) {
        case Who::none: return api.api(method, target, "", body);
        case Who::wrongToken:
            return api.api(method, target, "Authorization: Bearer " + fixture.wrongToken + "\r\n", body);
        case Who::apiKey: return api.withApiKey(method, target, fixture.keySecret, "", body);
        case Who::apiKeyAndProjectKey:
            return api.withApiKey(method, target, fixture.keySecret, fixture.projectKey, body);
        case Who::disabledUserKey: return api.withApiKey(method, target, fixture.disabledUserKeySecret, "", body);
        case Who::revokedKey: return api.withApiKey(method, target, fixture.revokedKeySecret, "", body);
        case Who::owner: return api.api(method, target, bearer, body);
        case Who::sessionWithoutCsrf:
            return api.api(
                method, target,
                "Cookie: tarnwick_session=" + fixture.sessionToken + "; tarnwick_csrf=" + fixture.csrf + "\r\n", body);
        case Who::sessionWithCsrf: return api.withSession(method, target, fixture.sessionToken, fixture.csrf, body);
        case Who::ownerForeignOrigin:
            return api.api(method, target, bearer + "Origin: http://tarnwick.invalid\r\n", body);
        case Who::foreignHost: return api.api(method, target, bearer, body, "tarnwick.invalid");
    }
    return {};
}

// The row the rules of the router give a name that has no row of its own.
inline RouteRow derivedRow(std::string_view name) {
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
inline std::vector<MatrixRoute> matrixRoutes() {
    static const std::vector<RouteRow> rows = routeRows();
    std::map<std::string, std::vector<std::string>> methodsOf;  // name -> one-method registrations
    std::set<std::string> names;
    for (const RouteRow& row : rows) {
        names.emplace(row.route);
        if (!row.method.empty()) methodsOf[std::string(row.route)].emplace_back(row.method);
    }
    for (const ApiRoute& generic : genericRecordRoutes) {
        for (std::string_view suffix : genericRouteSuffixes)
            names.insert(std::string(generic.name) + std::string(suffix));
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

// Tells whether the server committed anything to its database: a second,
// read-only connection's PRAGMA data_version changes exactly when another
// connection has committed since the last look.
class CommitWatch {
public:
    explicit CommitWatch(const std::filesystem::path& database) {
        if (sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            throw std::runtime_error("cannot open the database to watch");
        }
        last_ = version();
    }
    ~CommitWatch() { sqlite3_close(db_); }
    CommitWatch(const CommitWatch&) = delete;
    CommitWatch& operator=(const CommitWatch&) = delete;

    // Whether a commit came since the last call (or the construction).
    bool committedSince() {
        const long long now = version();
        const bool changed = now != last_;
        last_ = now;
        return changed;
    }

private:
    long long version() const {
        sqlite3_stmt* statement = nullptr;
        long long value = -1;
        if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            value = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
        return value;
    }

    sqlite3* db_ = nullptr;
    long long last_ = 0;
};

}  // namespace tarnwick::server::testing
