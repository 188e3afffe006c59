// Bad input over every route: bodies that are not JSON or not an object,
// members of the wrong type, deep nesting, over-long texts, invalid UTF-8,
// and ids with path, NUL and SQL quote characters, each sent by a caller the
// route admits. Every reply is a 4xx or the route's own success, never a 500
// and never a dropped connection, and a refused request commits nothing.
// The request_front fuzz target's corpus holds one request per route, so
// the fuzzer starts at every handler.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/api/route_matrix_support.h"

namespace tarnwick::server {
namespace {

using testing::CommitWatch;
using testing::Fixture;
using testing::KeyGate;
using testing::LoopbackApi;
using testing::MatrixRoute;
using testing::matrixRoutes;
using testing::Who;
using testing::WireReply;

// Members the handlers read somewhere; each bad shape puts its value under
// all of them at once.
const std::vector<std::string> kMemberNames = {
    "id",       "recordId", "projectId", "name",      "label",    "title",      "text",     "content",
    "query",    "data",     "item",      "project",   "record",   "settings",   "files",    "memories",
    "receipts", "events",   "userId",    "role",      "status",   "page",       "pageSize", "limit",
    "packId",   "email",    "enabled",   "sessionId", "filePath", "tokenCount", "decision", "rules"};

std::string everyMemberAs(const std::string& valueText) {
    std::string body = "{";
    for (const std::string& name : kMemberNames) {
        if (body.size() > 1) body += ",";
        body += "\"" + name + "\":" + valueText;
    }
    return body + "}";
}

// `depth` levels of nesting in all: an object holding arrays.
std::string nested(int depth) { return "{\"data\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; }

struct BadInput {
    std::string what;
    std::string body;
    std::string query;  // added to the target after the route's own query
};

std::vector<BadInput> badInputs() {
    const std::string longText(256 * 1024, 'x');
    std::vector<BadInput> inputs = {
        {"not JSON", "{\"name\":", ""},
        {"not JSON at all", "this is not json", ""},
        {"trailing bytes", "{}}", ""},
        {"binary", std::string("\x00\xff\x01{", 4), ""},
        {"array", "[1,2,3]", ""},
        {"string", "\"text\"", ""},
        {"number", "42", ""},
        {"null", "null", ""},
        {"null members", everyMemberAs("null"), ""},
        {"strings where objects and numbers go", everyMemberAs("\"x\""), ""},
        {"numbers where texts go", everyMemberAs("12345678901234567890"), ""},
        {"arrays where texts go", everyMemberAs("[]"), ""},
        {"objects where texts go", everyMemberAs("{\"a\":{}}"), ""},
        {"negative and fractional numbers", everyMemberAs("-1.5e300"), ""},
        {"64 levels of nesting", nested(64), ""},
        {"65 levels of nesting", nested(65), ""},
        {"over-long texts",
         "{\"id\":\"" + longText + "\",\"name\":\"" + longText + "\",\"text\":\"" + longText + "\",\"label\":\"" +
             longText + "\"}",
         ""},
        {"invalid UTF-8",
         "{\"id\":\"\xff\xfe\",\"name\":\"\xc3\x28\",\"label\":\"\xed\xa0\x80\",\"text\":\"\xc0\xaf\"}", ""},
        {"ids with path, NUL and quote characters in the body",
         "{\"id\":\"../../etc/passwd\",\"recordId\":\"a/b\",\"packId\":\"x\\u0000y\",\"userId\":\"'; DROP TABLE "
         "records; --\",\"name\":\"\\\"'\"}",
         ""},
        {"an id with \"..\" and \"/\" in the query", "{}", "&id=..%2F..%2Fdata%2Fowner.json&recordId=a%2Fb"},
        {"an id with NUL in the query", "{}", "&id=a%00b&packId=%00"},
        {"an id with SQL quotes in the query", "{}", "&id=%27%20OR%20%271%27%3D%271&recordId=%22%3B--"},
        {"a project id with quotes and a path", "{\"projectId\":\"../p1'\\\"\"}", "&projectId=..%2Fp1%27"},
    };
    return inputs;
}

// The caller that gets past the frame on this route: an API key with the
// project's key on the project-key client routes, else the owner.
Who admittedCaller(const MatrixRoute& route) {
    return route.row.gate == KeyGate::key ? Who::apiKeyAndProjectKey : Who::owner;
}

WireReply sendBad(LoopbackApi& api, const Fixture& fixture, const MatrixRoute& route, const BadInput& input) {
    const std::string target = route.name + "?projectId=" + fixture.projectId + input.query;
    const std::string method = route.methods.size() > 2 ? route.methods.back() : "POST";  // a DELETE-only registration
    if (admittedCaller(route) == Who::apiKeyAndProjectKey) {
        return api.withApiKey(method, target, fixture.keySecret, fixture.projectKey, input.body);
    }
    return api.asOwner(method, target, input.body);
}

TEST(BadInput, EveryRouteRefusesCleanlyAndCommitsNothingWhenItRefuses) {
    LoopbackApi api([](LocalConfig& config) { config.server.maxRequestBytes = 4194304; });
    const Fixture fixture;
    fixture.seed(api);
    CommitWatch commits(api.config().databasePath);
    (void)api.asOwner("GET", "me");  // the first request's retention sweep is behind us
    (void)commits.committedSince();
    ASSERT_EQ(api.asOwner("POST", "taskCreate?projectId=" + fixture.projectId, "{}").status, 200);
    ASSERT_TRUE(commits.committedSince()) << "the watch must see the server's commits";

    const std::vector<BadInput> inputs = badInputs();
    const std::vector<MatrixRoute> routes = matrixRoutes();
    std::size_t sent = 0;
    std::size_t refused = 0;
    for (const MatrixRoute& route : routes) {
        for (const BadInput& input : inputs) {
            const std::string where = route.name + " with " + input.what;
            const WireReply reply = sendBad(api, fixture, route, input);
            ++sent;
            ASSERT_NE(reply.status, 0) << where << ": the connection was dropped";
            EXPECT_LT(reply.status, 500) << where << ": " << reply.body.substr(0, 300);
            const bool wrote = commits.committedSince();
            if (reply.status >= 400) {
                ++refused;
                EXPECT_FALSE(wrote) << where << " was refused (" << reply.status << ") but committed a change";
            } else if (wrote) {
                fixture.seed(api);
                (void)commits.committedSince();
            }
        }
    }
    std::cout << "bad input: " << inputs.size() << " bad inputs sent to each of " << routes.size() << " route names, "
              << sent << " requests, " << refused << " refused with a 4xx, " << (sent - refused)
              << " answered by the route\n";
    // The server still serves.
    EXPECT_EQ(api.asOwner("GET", "me").status, 200);
}

// One request per route in the request_front fuzz target's corpus, so that
// a new route gets its seed (fuzz/corpus/request_front/route_<name>).
TEST(BadInput, FuzzCorpusHoldsARequestForEveryRoute) {
    const std::filesystem::path corpus = std::filesystem::path(TARNWICK_SOURCE_DIR) / "fuzz/corpus/request_front";
    for (const MatrixRoute& route : matrixRoutes()) {
        if (route.name.starts_with("admin") && rewriteAdminRoute(route.name) != route.name) continue;
        std::string file = "route_" + route.name;
        for (char& c : file) c = c == '/' ? '_' : c;
        EXPECT_TRUE(std::filesystem::exists(corpus / file)) << "no fuzz seed for " << route.name << ": add " << file;
    }
}

}  // namespace
}  // namespace tarnwick::server
