// The analytics routes as a client sees them: the real front and router on
// a loopback port, called with the owner token, an API key or nothing.

#include <gtest/gtest.h>

#include <string>

#include "server/core/json_serializer.h"
#include "tests/api/api_test_support.h"

namespace tarnwick::server {
namespace {

using testing::jsonOf;
using testing::LoopbackApi;
using testing::object;
using testing::WireReply;

// GoogleTest builds a new fixture for each test, so each one has its own LoopbackApi, filled by
// SetUp. The totals expected in the tests are sums over these three records; changing a number
// here means working them out again.
class AnalyticsRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        // r1 is the only deny and the only receipt with an agentKey. It brings 900 tokens to p1,
        // while r2 brings 100 + 500 = 600 to p2.
        api.temp().put("receipts",
                       object({{"id", "r1"}, {"outcome", "deny"}, {"inputTokens", 900}, {"agentKey", "codex"}}), "p1");
        api.temp().put("receipts", object({{"id", "r2"}, {"inputTokens", 100}, {"outputTokens", 500}}), "p2");
        api.temp().put("savings", object({{"id", "s1"}, {"avoidedContextTokens", 500}}), "p1");
    }

    // Uses EXPECT only, so after a wrong status or header the calling test still goes on to its
    // body checks.
    static void expectRouterReply(const WireReply& reply) {
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_TRUE(reply.hasHeaderLine("Cache-Control: no-store")) << reply.head;
        EXPECT_TRUE(reply.hasHeaderLine("Referrer-Policy: no-referrer")) << reply.head;
        EXPECT_TRUE(reply.hasHeaderLine("Content-Type: application/json; charset=utf-8")) << reply.head;
    }

    LoopbackApi api;
};

TEST_F(AnalyticsRoutes, OwnerGetsTheDashboard) {
    const WireReply reply = api.asOwner("GET", "adminDashboard?rangeDays=3");
    expectRouterReply(reply);
    const JsonValue body = jsonOf(reply);
    EXPECT_TRUE(body.member("ok").asBool(false));
    EXPECT_EQ(body.member("impact").member("rangeDays").rawNumber(), 3);
    // No project is named in the request, so the receipts of p1 and p2 are both counted.
    EXPECT_EQ(body.member("impact").member("receiptCount").rawNumber(), 2);
    EXPECT_EQ(body.member("stats").member("denies24h").rawNumber(), 1);
    EXPECT_EQ(body.member("receiptSignal").asString(), "actionNeeded");
}

// A project made as a client makes one: the dashboard lists it with its key
// prefix, but neither the key the creation handed out nor the hash the
// server keeps of it appears anywhere in the reply.
TEST_F(AnalyticsRoutes, DashboardCarriesNoProjectKeyNorKeyHash) {
    const WireReply created = api.asOwner("POST", "projectCreate", R"({"name":"Web"})");
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id = stringMember(jsonOf(created), "id");
    const std::string key = stringMember(jsonOf(created), "projectKey");
    // Read straight from the store, so the search at the end looks for the value that is really
    // kept.
    const std::string hash = stringMember(api.store().getRecord("projects", "", id), "projectKeyHash");
    // An empty string is found at position 0 of any text, so the npos checks below would fail
    // without showing the real cause.
    ASSERT_FALSE(key.empty());
    ASSERT_FALSE(hash.empty());

    const WireReply reply = api.asOwner("GET", "adminDashboard");
    expectRouterReply(reply);
    const JsonValue body = jsonOf(reply);
    const JsonArray& projects = body.member("projects").asArray();
    // Must stop the test on failure, because projects[0] is read next. p1 and p2 do not count:
    // SetUp only names them as the owners of records and makes no project record for them.
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(stringMember(projects[0], "id"), id);
    // The first 16 characters are meant to be shown, so the search that follows is for the whole
    // key, which has to be longer than that.
    EXPECT_EQ(stringMember(projects[0], "projectKeyPrefix"), key.substr(0, 16));
    EXPECT_EQ(reply.body.find(key), std::string::npos);
    EXPECT_EQ(reply.body.find(hash), std::string::npos);
}

TEST_F(AnalyticsRoutes, OwnerGetsTheInsightsOfOneProject) {
    const WireReply all = api.asOwner("GET", "adminInsights");
    expectRouterReply(all);
    // Input and output tokens of both receipts: 900 + 100 + 500.
    EXPECT_EQ(jsonOf(all).member("totals").member("totalTokensSent").rawNumber(), 1500);

    // The window and the project from the body, inside "data" as the dashboard sends them.
    const WireReply one = api.asOwner("POST", "adminInsights", R"({"data":{"rangeDays":7,"projectId":"p1"}})");
    expectRouterReply(one);
    const JsonValue body = jsonOf(one);
    EXPECT_EQ(body.member("rangeDays").rawNumber(), 7);
    EXPECT_EQ(body.member("totals").member("runCount").rawNumber(), 1);
    EXPECT_EQ(body.member("totals").member("totalTokensSent").rawNumber(), 900);
    // The share of avoided tokens in sent plus avoided ones: 500 of 900 + 500 = 1400, about 35.714
    // percent. The tolerance leaves room for rounding to three decimals or more.
    EXPECT_NEAR(body.member("totals").member("totalSavedPct").rawNumber(), 500.0 * 100 / 1400, 1e-3);
    // r2 belongs to p2 and drops out, and the savings record s1 adds no agent entry, so codex
    // stands alone.
    EXPECT_EQ(serializeJson(body.member("byAgent")),
              R"([{"agentKey":"codex","count":1,"receiptCount":1,"runCount":1}])");
}

TEST_F(AnalyticsRoutes, OnlyTheOwnerIsAnswered) {
    // The key is stored together with its user u1, so the 403 is the answer to a known client that
    // is not the owner; the call without any credentials gets 401.
    const std::string key(40, 'k');
    api.temp().putApiKey("key1", key, "u1");
    api.temp().put("users", object({{"id", "u1"}, {"name", "Ada"}}));
    // Both routes must refuse in the same way; SCOPED_TRACE names the one that failed.
    for (const char* route : {"adminDashboard", "adminInsights"}) {
        SCOPED_TRACE(route);
        const WireReply client = api.withApiKey("GET", route, key);
        EXPECT_EQ(client.status, 403);
        EXPECT_EQ(client.body, R"({"code":"server_owner_required","error":"server_owner_required","ok":false})");
        const WireReply nobody = api.api("GET", route);
        EXPECT_EQ(nobody.status, 401);
        EXPECT_EQ(nobody.body,
                  R"({"code":"local_authorization_required","error":"local_authorization_required","ok":false})");
    }
}

TEST_F(AnalyticsRoutes, BadRangeIsAnInvalidRequest) {
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds; a parser that
    // wrapped around would read it as 0.
    for (const char* route : {"adminDashboard?rangeDays=abc", "adminInsights?rangeDays=18446744073709551616"}) {
        SCOPED_TRACE(route);
        const WireReply reply = api.asOwner("GET", route);
        EXPECT_EQ(reply.status, 400);
        // Compared as text, so the order of members matters: "ok" comes first here but last in the
        // 401 and 403 replies.
        EXPECT_EQ(reply.body, R"({"ok":false,"code":"invalid_request"})");
    }
    // A JSON boolean must not pass as the number 1. This range stands at the top level of the
    // body, not inside "data".
    const WireReply body = api.asOwner("POST", "adminInsights", R"({"rangeDays":true})");
    EXPECT_EQ(body.status, 400);
}

}  // namespace
}  // namespace tarnwick::server
