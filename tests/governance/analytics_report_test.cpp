/*
 * Checks the dashboard and insights reports from stored records to the JSON reply. Tests write
 * records, move some back in time, then either parse the report and read figures by dotted path or
 * compare the raw body where exact text matters. Both reports draw on the same records, so some
 * tests ask for both and compare shared counts. Two time limits run side by side: the requested
 * range, and a fixed last 24 hours for the denied, blocked and observed counts. The last test
 * breaks queries on purpose and checks that the connection is usable afterwards.
 */
#include "server/governance/analytics_report.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <string>
#include <vector>

#include "server/core/config_error.h"
#include "server/core/json_serializer.h"
#include "server/core/timestamps.h"
#include "server/store/statement.h"
#include "tests/governance/analytics_test_support.h"

namespace tarnwick::server {
namespace {

using testing::AnalyticsTest;
using testing::figure;
using testing::kHourMs;
using testing::object;

constexpr std::int64_t kDay = 86400000;

// The body with its loadedAt (checked for its form) replaced by "T".
std::string withoutLoadedAt(const std::string& body) {
    // Static, so the pattern is compiled once. It demands three digits of milliseconds and a
    // closing Z; a stamp in another form fails the check below and stays in the text.
    static const std::regex stamp(R"("loadedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")");
    EXPECT_TRUE(std::regex_search(body, stamp)) << body;
    return std::regex_replace(body, stamp, R"("loadedAt":"T")");
}

using DashboardTest = AnalyticsTest;

// Compared as whole text, so the order of members counts too, and "memory" must carry no
// lastUpdatedAt while nothing has been counted.
TEST_F(DashboardTest, EmptyStore) {
    const HttpResponse response = reply(kDashboardRoute);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.contentType, "application/json; charset=utf-8");
    EXPECT_EQ(withoutLoadedAt(response.body),
              R"({"impact":{"driftsPrevented":0,"guardedReceipts":0,"hallucinationsCorrected":0,)"
              R"("inventingBlocked":0,"rangeDays":30,"receiptCount":0},"loadedAt":"T",)"
              R"("memory":{"contextTokens":0,"packetCount":0,"savedTokens":0,"savingsBasis":"estimated"},)"
              R"("ok":true,"projects":[],"receiptSignal":"clear","receipts":[],"source":"sqlite",)"
              R"("stats":{"activeTasks":0,"denies24h":0,"projects":0,"receipts24h":0},"tasks":[]})");
}

// The report gives the number of days actually used, not the one asked for.
TEST_F(DashboardTest, RangeZeroReportsOneDay) {
    EXPECT_EQ(figure(report(kDashboardRoute, "rangeDays=0"), "impact.rangeDays"), 1);
}

TEST_F(DashboardTest, InvalidRangeFailsEitherReport) {
    for (std::string_view route : {kDashboardRoute, kInsightsRoute}) {
        // The error leaves reply() as an exception; it is not turned into a response at this
        // level.
        EXPECT_THROW(reply(route, "rangeDays=abc"), ConfigError);
    }
}

TEST_F(DashboardTest, OutcomeFiltersAndOpenTasks) {
    // A receipt with the two verdicts expected for it; the loop adds the flags up to get the
    // expected figures.
    struct Receipt {
        const char* id;
        JsonValue outcome;
        JsonValue action;
        bool guarded;
        bool denied;
    };
    // The outcome decides, and the action is consulted only without one: "allow" with action
    // "deny" counts nowhere. Case does not matter, as "DENY" and "Warn" show. The two groups
    // differ: "block" is denied but not guarded, "ask" and "Warn" are guarded but not denied. That
    // gives 3 guarded and 2 denied.
    const std::vector<Receipt> receipts = {
        {"block", "block", nullptr, false, true},           {"ask", "ask", nullptr, true, false},
        {"allow-over-deny", "allow", "deny", false, false}, {"upper-action", nullptr, "DENY", true, true},
        {"mixed-outcome", "Warn", nullptr, true, false},    {"nothing", nullptr, nullptr, false, false},
    };
    int guarded = 0;
    int denied = 0;
    for (const Receipt& r : receipts) {
        JsonObject body = object({{"id", r.id}});
        if (!r.outcome.isNull()) body["outcome"] = r.outcome;
        if (!r.action.isNull()) body["action"] = r.action;
        put("receipts", std::move(body));
        guarded += r.guarded;
        denied += r.denied;
    }
    // Closed words in any case close a task; the hidden statuses keep their
    // exact comparison, so "Deleted" is an open task while "deleted" is gone.
    for (const char* status :
         {"Done", "done", "DONE", "open", "closed", "Closed", "completed", "COMPLETED", "Deleted", "deleted"}) {
        // The status doubles as the id, so the spellings that differ in case become separate
        // records.
        put("tasks", object({{"id", status}, {"status", status}}));
    }
    put("tasks", object({{"id", "no-status"}}));
    const JsonValue body = report(kDashboardRoute);
    EXPECT_EQ(figure(body, "impact.receiptCount"), 6);
    EXPECT_EQ(figure(body, "impact.guardedReceipts"), guarded);
    EXPECT_EQ(figure(body, "stats.denies24h"), denied);
    EXPECT_EQ(figure(body, "stats.receipts24h"), 6);
    EXPECT_EQ(figure(body, "stats.activeTasks"), 3);  // open, Deleted, no status
    // Receipts denied within the last 24 hours are present here; an older deny alone leaves the
    // signal at "clear", as the next test shows.
    EXPECT_EQ(body.member("receiptSignal").asString(), "actionNeeded");
}

TEST_F(DashboardTest, DenyOfYesterdayCountsInImpactOnly) {
    put("receipts", object({{"id", "old"}, {"outcome", "deny"}, {"isDrift", 1}}));
    // 25 hours lies outside the last 24 hours but inside the two-day range asked for below, which
    // separates the two limits.
    age("receipts", "old", 25 * kHourMs);
    const JsonValue body = report(kDashboardRoute, "rangeDays=2");
    EXPECT_EQ(figure(body, "impact.guardedReceipts"), 1);
    EXPECT_EQ(figure(body, "impact.driftsPrevented"), 1);
    EXPECT_EQ(figure(body, "stats.denies24h"), 0);
    EXPECT_EQ(figure(body, "stats.receipts24h"), 0);
    EXPECT_EQ(body.member("receiptSignal").asString(), "clear");
    // Rewriting the receipt brings it into the last 24 hours.
    put("receipts", object({{"id", "old"}, {"outcome", "deny"}}));
    EXPECT_EQ(figure(report(kDashboardRoute, "rangeDays=2"), "stats.denies24h"), 1);
}

TEST_F(DashboardTest, FiguresOfOneProjectListsOfAll) {
    put("projects", object({{"id", "p1"}, {"name", "One"}}), "");
    put("projects", object({{"id", "p2"}, {"name", "Two"}}), "");
    put("tasks", object({{"id", "t1"}}), "p1");
    put("tasks", object({{"id", "t2"}}), "p2");
    // The marks are added up and not counted as flags: a single receipt with 2 makes the figure 2.
    put("receipts", object({{"id", "r1"}, {"outcome", "deny"}, {"isHallucination", 2}}), "p1");
    put("receipts", object({{"id", "r2"}, {"outcome", "block"}, {"isInventing", 3}}), "p2");
    put("memory", object({{"id", "m1"}, {"memoryTokenCount", 40}}), "p1");
    put("memory", object({{"id", "m2"}, {"memoryTokenCount", 50}}), "p2");
    put("savings", object({{"id", "s1"}, {"avoidedContextTokens", 7}, {"avoidedGuidanceTokens", 5}}), "p1");
    put("savings", object({{"id", "s2"}, {"avoidedContextTokens", 100}}), "p2");

    const JsonValue all = report(kDashboardRoute);
    EXPECT_EQ(figure(all, "stats.projects"), 2);
    EXPECT_EQ(figure(all, "stats.activeTasks"), 2);
    EXPECT_EQ(figure(all, "memory.packetCount"), 2);
    EXPECT_EQ(figure(all, "memory.contextTokens"), 90);
    // Both kinds of avoided tokens over both projects: 7 + 5 + 100 = 112. For p1 alone it is 7 + 5
    // = 12.
    EXPECT_EQ(figure(all, "memory.savedTokens"), 112);

    const JsonValue one = report(kDashboardRoute, "", {}, "p1");
    // Project records live under the installation, so a project's count is 0.
    EXPECT_EQ(figure(one, "stats.projects"), 0);
    EXPECT_EQ(figure(one, "stats.activeTasks"), 1);
    EXPECT_EQ(figure(one, "stats.receipts24h"), 1);
    EXPECT_EQ(figure(one, "stats.denies24h"), 1);
    EXPECT_EQ(figure(one, "impact.receiptCount"), 1);
    EXPECT_EQ(figure(one, "impact.hallucinationsCorrected"), 2);
    // The 3 belongs to the receipt of p2 and must not show up in the figures of p1.
    EXPECT_EQ(figure(one, "impact.inventingBlocked"), 0);
    EXPECT_EQ(figure(one, "memory.packetCount"), 1);
    EXPECT_EQ(figure(one, "memory.contextTokens"), 40);
    EXPECT_EQ(figure(one, "memory.savedTokens"), 12);
    // The project narrows figures only; the three lists still show the records of both projects.
    EXPECT_EQ(one.member("projects").asArray().size(), 2u);
    EXPECT_EQ(one.member("receipts").asArray().size(), 2u);
    EXPECT_EQ(one.member("tasks").asArray().size(), 2u);
}

TEST_F(DashboardTest, ListsAreNewestFirstAndShortWhenInactiveRecordsFallInside) {
    for (int i = 0; i < 12; ++i) {
        const std::string id = "r" + std::to_string(i);
        JsonObject body = object({{"id", id}});
        // The newest eight are r4 to r11. The limit of eight applies before inactive records are
        // dropped, so losing r9, r10 and r11 leaves five, r8 down to r4, and older receipts do not
        // fill the gap.
        if (i >= 9) body["status"] = "deleted";  // three of the newest eight
        put("receipts", std::move(body), i % 2 ? "p1" : "p2");
        // r0 becomes 12 seconds old and r11 one second, giving an order that does not depend on
        // how fast the writes ran.
        age("receipts", id, (12 - i) * 1000);
    }
    const JsonValue body = report(kDashboardRoute);
    const JsonArray& receipts = body.member("receipts").asArray();
    ASSERT_EQ(receipts.size(), 5u);
    EXPECT_EQ(receipts.front().member("id").asString(), "r8");
    EXPECT_EQ(receipts.back().member("id").asString(), "r4");
}

TEST_F(DashboardTest, ProjectsCarryNoKeyNorKeyHash) {
    put("projects",
        object({{"id", "p1"},
                {"name", "Keyed"},
                {"projectKey", "twpk_full_secret_key"},
                {"projectKeyHash", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
                {"projectKeyPrefix", "twpk_full_secre"}}),
        "");
    const HttpResponse response = reply(kDashboardRoute);
    // Searches the raw reply, so the key would be found anywhere in it, not just in the project's
    // own members. The prefix is shorter than the key and cannot cause a match.
    EXPECT_EQ(response.body.find("twpk_full_secret_key"), std::string::npos);
    EXPECT_EQ(response.body.find("9f86d081884c7d65"), std::string::npos);
    const JsonValue body = parseJson(response.body);
    const JsonValue& project = body.member("projects").asArray().at(0);
    EXPECT_EQ(project.member("projectKeyPrefix").asString(), "twpk_full_secre");
    EXPECT_TRUE(project.member("projectKey").isNull());
    EXPECT_TRUE(project.member("projectKeyHash").isNull());
}

using InsightsTest = AnalyticsTest;

// With nothing sent and nothing saved the total is 0, and the saved share must come out as 0
// without a division by zero. The basis stays "usage_pending" until usage has been reported.
TEST_F(InsightsTest, EmptyStore) {
    EXPECT_EQ(withoutLoadedAt(reply(kInsightsRoute).body),
              R"({"actionBreakdown":[],"byAgent":[],"contextImpact":{"attributedSavedTokens":0,)"
              R"("contextTokens":0,"packetCount":0,"savedTokens":0},"estimated":true,"loadedAt":"T",)"
              R"("ok":true,"rangeDays":30,"source":"sqlite","totals":{"cachedInputTokens":0,)"
              R"("hasCachedInputUsage":false,"hasReportedTokenUsage":false,"injectedTokenSources":)"
              R"({"contextTokens":0,"guidanceTokens":0,"recallTokens":0},"inputTokens":0,)"
              R"("outputTokens":0,"runCount":0,"savedTokenSources":{"avoidedGuidanceTokens":0,)"
              R"("contextAvoidedTokens":0,"reportedSavedTokens":0,"syntheticReceiptTokens":0},)"
              R"("savedTokens":0,"tokenSavingsBasis":"usage_pending","totalSavedPct":0,)"
              R"("totalTokensSaved":0,"totalTokensSent":0,"totalTokensWithout":0,"totalUsageSaved":0,)"
              R"("usageSavedSources":{"blockedActionCount":0,"enforcedBlockedCount":0,"observedBlockedCount":0},)"
              R"("workSessionCount":0},"trend":[]})");
}

// Takes one small set of records through the insights report. Savings come from two places, the
// savings record and the savedTokens of a receipt, while sent tokens come from the receipts alone.
TEST_F(InsightsTest, WorkedExample) {
    put("receipts", object({{"id", "r1"},
                            {"inputTokens", 1000},
                            {"outputTokens", 500},
                            {"cachedInputTokens", 30},
                            {"agentKey", "codex"},
                            {"action", "edit"},
                            {"outcome", "deny"}}));
    put("receipts", object({{"id", "r2"}, {"savedTokens", 200}, {"agentKey", "codex"}, {"action", "read"}}));
    put("savings", object({{"id", "s1"},
                           {"avoidedContextTokens", 200},
                           {"avoidedGuidanceTokens", 100},
                           {"injectedGuidanceTokens", 11},
                           {"injectedContextTokens", 12},
                           {"injectedRecallTokens", 13}}));
    put("context", object({{"id", "c1"}, {"tokenCount", 640}}));
    put("context", object({{"id", "c2"}, {"tokenCount", 360}}));
    const JsonValue body = report(kInsightsRoute, "rangeDays=7");
    EXPECT_EQ(figure(body, "rangeDays"), 7);
    EXPECT_TRUE(body.member("estimated").asBool(false));
    EXPECT_EQ(figure(body, "totals.savedTokens"), 500);  // S = 200 + 100 + 200
    EXPECT_EQ(figure(body, "totals.totalTokensSaved"), 500);
    EXPECT_EQ(figure(body, "totals.totalTokensSent"), 1500);  // T = 1000 + 500
    EXPECT_EQ(figure(body, "totals.totalTokensWithout"), 2000);
    // Saved over what would have been sent without saving: 500 of 1500 + 500 is 25 percent.
    EXPECT_EQ(figure(body, "totals.totalSavedPct"), 25);
    EXPECT_EQ(figure(body, "totals.inputTokens"), 1000);
    EXPECT_EQ(figure(body, "totals.outputTokens"), 500);
    // Listed separately and not added to the tokens sent, which stay at 1000 + 500.
    EXPECT_EQ(figure(body, "totals.cachedInputTokens"), 30);
    EXPECT_EQ(figure(body, "totals.runCount"), 2);
    EXPECT_TRUE(body.member("totals").member("hasReportedTokenUsage").asBool(false));
    EXPECT_TRUE(body.member("totals").member("hasCachedInputUsage").asBool(false));
    EXPECT_EQ(body.member("totals").member("tokenSavingsBasis").asString(), "reported_usage");
    // Holds both avoided figures of the savings record, 200 + 100, and the guidance part is listed
    // once more below. The sources therefore overlap: 300 + 100 + 200 is 600, although the total
    // saved is 500.
    EXPECT_EQ(figure(body, "totals.savedTokenSources.contextAvoidedTokens"), 300);
    EXPECT_EQ(figure(body, "totals.savedTokenSources.avoidedGuidanceTokens"), 100);
    EXPECT_EQ(figure(body, "totals.savedTokenSources.reportedSavedTokens"), 200);
    EXPECT_EQ(figure(body, "totals.savedTokenSources.syntheticReceiptTokens"), 0);
    EXPECT_EQ(figure(body, "totals.injectedTokenSources.guidanceTokens"), 11);
    EXPECT_EQ(figure(body, "totals.injectedTokenSources.contextTokens"), 12);
    EXPECT_EQ(figure(body, "totals.injectedTokenSources.recallTokens"), 13);
    // Only r1 with its outcome "deny" counts; r2 has the action "read" and no outcome.
    EXPECT_EQ(figure(body, "totals.usageSavedSources.blockedActionCount"), 1);
    EXPECT_EQ(figure(body, "totals.usageSavedSources.enforcedBlockedCount"), 1);
    JsonValue contextImpact = body.member("contextImpact");
    EXPECT_TRUE(contextImpact.member("lastUpdatedAt").isString());
    // The time depends on when the test runs, so it is checked for being text and removed before
    // the exact comparison.
    contextImpact.mutableObject().erase("lastUpdatedAt");
    EXPECT_EQ(serializeJson(contextImpact),
              R"({"attributedSavedTokens":300,"contextTokens":1000,"packetCount":2,"savedTokens":300})");
    EXPECT_EQ(serializeJson(body.member("byAgent")),
              R"([{"agentKey":"codex","count":2,"receiptCount":2,"runCount":2}])");
    EXPECT_EQ(serializeJson(body.member("actionBreakdown")),
              R"([{"action":"edit","count":1,"receiptCount":1,"runCount":1},)"
              R"({"action":"read","count":1,"receiptCount":1,"runCount":1}])");
    EXPECT_EQ(body.member("trend").asArray().size(), 1u);  // both stamped today
}

TEST_F(InsightsTest, SavingsWithoutReportedUsage) {
    put("savings", object({{"id", "s1"}, {"avoidedContextTokens", 60}, {"avoidedGuidanceTokens", 40}}));
    const JsonValue totals = report(kInsightsRoute).member("totals");
    // With no tokens sent, the total without savings is the 60 + 40 saved, so the share is 100
    // percent even though no usage was reported.
    EXPECT_EQ(figure(totals, "totalSavedPct"), 100);
    EXPECT_EQ(figure(totals, "totalTokensWithout"), 100);
    EXPECT_FALSE(totals.member("hasReportedTokenUsage").asBool(true));
    EXPECT_EQ(totals.member("tokenSavingsBasis").asString(), "usage_pending");
}

// One saved and two sent tokens make 1 / 3 of the total, so the share must keep its decimals.
TEST_F(InsightsTest, SavedShareIsAFractionNotAWholePercent) {
    put("receipts", object({{"id", "r1"}, {"inputTokens", 2}, {"savedTokens", 1}}));
    // Written in the shortest text that reads back as the same double.
    EXPECT_NE(reply(kInsightsRoute).body.find(R"("totalSavedPct":33.333333333333336,)"), std::string::npos);
}

TEST_F(InsightsTest, WindowAndDayFigures) {
    // Written 3 days ago, inside a 7-day window: in the breakdown, not in the last 24 hours.
    put("receipts", object({{"id", "r1"}, {"action", "deny"}, {"createdAt", "2020-05-06T07:08:09.000Z"}}));
    age("receipts", "r1", 3 * kDay);
    put("receipts", object({{"id", "r2"}, {"action", "edit"}}));
    age("receipts", "r2", 9 * kDay);
    const JsonValue body = report(kInsightsRoute, "rangeDays=7");
    EXPECT_EQ(figure(body, "totals.runCount"), 1);
    // The action counts as blocked, but the receipt is three days old and this figure covers the
    // last 24 hours; the breakdown below follows the seven-day window and still lists it.
    EXPECT_EQ(figure(body, "totals.usageSavedSources.blockedActionCount"), 0);
    EXPECT_EQ(serializeJson(body.member("actionBreakdown")),
              R"([{"action":"deny","count":1,"receiptCount":1,"runCount":1}])");
    // Listed under its old creation date.
    EXPECT_EQ(serializeJson(body.member("trend")), R"([{"count":1,"day":"2020-05-06","receiptCount":1,"runCount":1}])");
}

// The stepped-in count is the dashboard's guarded count over the same window
// and project; the observed count is the asked-first and flagged receipts of
// the last 24 hours, whatever the window.
TEST_F(InsightsTest, SteppedInAndObservedCounts) {
    // A receipt to be stored, with its project and how long ago it was last updated.
    struct Seeded {
        const char* id;
        const char* project;
        JsonObject body;
        std::int64_t ageMs;
    };
    const std::vector<Seeded> receipts = {
        {"allow", "p1", object({{"outcome", "allow"}}), kHourMs},
        {"ask", "p1", object({{"outcome", "ASK"}}), kHourMs},
        {"warn", "p1", object({{"action", "warn"}}), 2 * kHourMs},
        {"warnOld", "p1", object({{"outcome", "warn"}}), 25 * kHourMs},
        {"deny", "p1", object({{"outcome", "deny"}}), kHourMs},
        {"context", "p1", object({{"outcome", "context"}, {"action", "ask"}}), kHourMs},
        {"askOther", "p2", object({{"outcome", "ask"}}), kHourMs},
        {"askGone", "p1", object({{"outcome", "ask"}, {"status", "deleted"}}), kHourMs},
        {"askOutside", "p1", object({{"outcome", "ask"}}), 9 * kDay},
    };
    for (const Seeded& seeded : receipts) {
        JsonObject body = seeded.body;
        body["id"] = JsonValue(seeded.id);
        put("receipts", std::move(body), seeded.project);
        age("receipts", seeded.id, seeded.ageMs);
    }
    struct Case {
        const char* project;
        double steppedIn;
        double observed;
    };
    // Stepped in within seven days for p1: ask, warn, warnOld, deny and context, so 5; p2 adds
    // one, making 6. Observed covers ask and warn of the last 24 hours, 2 for p1 and 3 overall.
    // warnOld is an hour too old, and context is left out because its outcome hides the action
    // "ask". The allowed, deleted and nine-day-old receipts count in neither.
    for (const Case& scope : {Case{"", 6, 3}, Case{"p1", 5, 2}, Case{"p2", 1, 1}}) {
        SCOPED_TRACE(scope.project);
        const JsonValue insights = report(kInsightsRoute, "rangeDays=7", {}, scope.project);
        const JsonValue dashboard = report(kDashboardRoute, "rangeDays=7", {}, scope.project);
        EXPECT_EQ(figure(insights, "totals.totalUsageSaved"), scope.steppedIn);
        EXPECT_EQ(figure(dashboard, "impact.guardedReceipts"), scope.steppedIn);
        EXPECT_EQ(figure(insights, "totals.usageSavedSources.observedBlockedCount"), scope.observed);
    }
}

// The newest `updated` time of the records each count covers, as an ISO
// text; absent when the count has none.
TEST_F(AnalyticsTest, NewestOfTheCountedContextAndMemory) {
    // Reads the row's own time, so the expected text is exact and needs no tolerance. The column
    // is in milliseconds, and the factor 1000000 makes nanoseconds of it.
    const auto updated = [&](std::string_view kind, std::string_view id) {
        Statement statement(store().connection(), "SELECT updated FROM records WHERE kind=? AND id=?");
        bindText(statement.handle, 1, kind);
        bindText(statement.handle, 2, id);
        EXPECT_TRUE(statement.step());
        return isoTimestampAt(sqlite3_column_int64(statement.handle, 0) * 1000000);
    };
    EXPECT_TRUE(report(kInsightsRoute).member("contextImpact").member("lastUpdatedAt").isNull());
    EXPECT_TRUE(report(kDashboardRoute).member("memory").member("lastUpdatedAt").isNull());

    // The insights report draws on "context" and the dashboard on "memory", so both kinds get the
    // same four records. Records put without a project belong to p1, where "counted" is the newest
    // that counts.
    for (const char* kind : {"context", "memory"}) {
        put(kind, object({{"id", "counted"}}));
        age(kind, "counted", 3 * kHourMs);
        put(kind, object({{"id", "older"}}));
        age(kind, "older", 2 * kDay);
        put(kind, object({{"id", "gone"}, {"status", "removed"}}));  // newer, but not counted
        put(kind, object({{"id", "elsewhere"}}), "p2");
        age(kind, "elsewhere", kHourMs);
    }
    const JsonValue insights = report(kInsightsRoute, "", {}, "p1");
    const JsonValue dashboard = report(kDashboardRoute, "", {}, "p1");
    EXPECT_EQ(insights.member("contextImpact").member("lastUpdatedAt").asString(), updated("context", "counted"));
    EXPECT_EQ(dashboard.member("memory").member("lastUpdatedAt").asString(), updated("memory", "counted"));
    // Across all projects the record of p2 is newer, one hour old against three.
    EXPECT_EQ(report(kInsightsRoute).member("contextImpact").member("lastUpdatedAt").asString(),
              updated("context", "elsewhere"));
    // A window that covers none of them.
    age("context", "counted", 3 * kDay);
    age("context", "elsewhere", 3 * kDay);
    // "older" is two days old and the other two are now three, so the one record still inside the
    // day is "gone", whose removed status keeps it from being counted.
    EXPECT_TRUE(report(kInsightsRoute, "rangeDays=1").member("contextImpact").member("lastUpdatedAt").isNull());
}

TEST_F(InsightsTest, WorkSessionsCountDistinctHashes) {
    put("memory", object({{"id", "m1"}, {"sessionKeyHash", "s1"}}));
    put("memory", object({{"id", "m2"}, {"sessionKeyHash", "s1"}}));
    put("memory", object({{"id", "m3"}, {"sessionKeyHash", "s1"}}), "p2");
    put("memory", object({{"id", "m4"}, {"sessionKeyHash", "s2"}}));
    put("memory", object({{"id", "m5"}}));
    put("memory", object({{"id", "m6"}, {"sessionKeyHash", "s3"}, {"status", "removed"}}));
    // s1 counts once although three records in two projects carry it, and s2 adds the second. A
    // record without a hash adds nothing, and s3 is left out because its record is removed.
    EXPECT_EQ(figure(report(kInsightsRoute), "totals.workSessionCount"), 2);
    EXPECT_EQ(figure(report(kInsightsRoute, "", {}, "p2"), "totals.workSessionCount"), 1);
}

TEST_F(InsightsTest, RunCountMatchesTheBreakdown) {
    // Multiples of three get "Edit", 7 of the 20, and the other 13 get "edit". The spellings form
    // two rows that together must equal the run count.
    for (int i = 0; i < 20; ++i) {
        put("receipts", object({{"id", "r" + std::to_string(i)}, {"action", i % 3 ? "edit" : "Edit"}}));
    }
    const JsonValue body = report(kInsightsRoute);
    double breakdown = 0;
    for (const JsonValue& row : body.member("actionBreakdown").asArray()) breakdown += row.member("count").rawNumber();
    EXPECT_EQ(figure(body, "totals.runCount"), breakdown);
    EXPECT_EQ(body.member("actionBreakdown").asArray().size(), 2u);
}

// Any API client may send a receipt with the largest token counts; the
// reports answer with figures held at 2^53 - 1, which every reader holding
// numbers as doubles reads back as the same number.
TEST_F(AnalyticsTest, HugeCountsSaturateInBothReports) {
    // Two receipts, so that the sums and not just single values go past 64 bits: twice
    // 9000000000000000000 exceeds the largest signed 64-bit integer.
    for (const char* id : {"r1", "r2"}) {
        put("receipts", object({{"id", id},
                                {"inputTokens", 9000000000000000000.0},
                                {"isDrift", 9223372036854775807.0},
                                {"savedTokens", 9223372036854775807.0}}));
    }
    put("savings", object({{"id", "s1"},
                           {"avoidedContextTokens", 9223372036854775807.0},
                           {"avoidedGuidanceTokens", 9223372036854775807.0}}));
    const HttpResponse dashboard = reply(kDashboardRoute);
    EXPECT_EQ(dashboard.status, 200);
    EXPECT_NE(dashboard.body.find(R"("driftsPrevented":9007199254740991)"), std::string::npos) << dashboard.body;
    EXPECT_NE(dashboard.body.find(R"("savedTokens":9007199254740991)"), std::string::npos);

    const HttpResponse insights = reply(kInsightsRoute);
    EXPECT_EQ(insights.status, 200);
    // The total without savings adds two figures that are already at the cap, so that addition has
    // to be capped as well.
    for (const char* member : {R"("inputTokens":9007199254740991)", R"("totalTokensSent":9007199254740991)",
                               R"("totalTokensSaved":9007199254740991)", R"("totalTokensWithout":9007199254740991)",
                               R"("reportedSavedTokens":9007199254740991)"}) {
        EXPECT_NE(insights.body.find(member), std::string::npos) << member << " in " << insights.body;
    }
    const JsonValue parsed = parseJson(insights.body);
    // The share is taken from the capped figures: saved and total without savings are both
    // 9007199254740991, so it reads 100 although tokens were sent too.
    EXPECT_EQ(figure(parsed, "totals.totalSavedPct"), 100);
    // Read back as a double, the figure is the same integer and writes the same digits.
    EXPECT_EQ(serializeJson(parsed.member("totals").member("inputTokens")), "9007199254740991");
}

// Interrupts any step of a statement whose text holds `fragment`.
struct Interrupter {
    sqlite3* db;
    std::string fragment;
    static int check(void* self) {
        const auto& me = *static_cast<Interrupter*>(self);
        // Walks the prepared statements of the connection and does not ask which one is running,
        // so a match takes effect as soon as such a statement exists. Returning nonzero makes
        // SQLite interrupt the running step.
        for (sqlite3_stmt* s = sqlite3_next_stmt(me.db, nullptr); s != nullptr; s = sqlite3_next_stmt(me.db, s)) {
            const char* sql = sqlite3_sql(s);
            if (sql != nullptr && std::string_view(sql).find(me.fragment) != std::string_view::npos) return 1;
        }
        return 0;
    }
};

// For each stage of the reports a query is cut off, and the report must end in a
// std::runtime_error with the message of that stage, not in a reply with partial figures.
TEST_F(AnalyticsTest, FailingStepsEndTheReport) {
    struct Case {
        std::string_view route;
        const char* fragment;
        const char* message;
    };
    const std::vector<Case> cases = {
        {kInsightsRoute, " GROUP BY 1 ORDER BY 1 LIMIT 366", "Analytics grouping failed"},
        {kInsightsRoute, "FROM records WHERE kind='receipts'", "Analytics query failed"},
        {kInsightsRoute, "FROM records WHERE kind='context'", "Analytics query failed"},
        {kDashboardRoute, "FROM records WHERE kind='receipts'", "Analytics query failed"},
    };
    put("receipts", object({{"id", "r1"}, {"agentKey", "a"}}));
    put("context", object({{"id", "c1"}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        Interrupter interrupter{store().connection(), c.fragment};
        // A period of 1 asks for the check as often as possible, since a query over so few records
        // may finish before a longer period has passed.
        sqlite3_progress_handler(store().connection(), 1, &Interrupter::check, &interrupter);
        // ConfigError is caught ahead of std::runtime_error, so an error about the request cannot
        // pass for a failed query.
        try {
            reply(c.route);
            ADD_FAILURE() << "report sent";
        } catch (const ConfigError&) {
            ADD_FAILURE() << "not a storage failure";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        // Has to be removed before the queries below, which it could interrupt too, and before the
        // interrupter it points to goes out of scope at the end of the pass.
        sqlite3_progress_handler(store().connection(), 0, nullptr, nullptr);
        // The temporary rows went with the failure; the next report works.
        {
            // Lists the temporary tables of this connection; the inner block finishes the
            // statement before the next report runs.
            Statement leftovers(store().connection(), "SELECT count(*) FROM temp.sqlite_master");
            ASSERT_TRUE(leftovers.step());
            EXPECT_EQ(sqlite3_column_int64(leftovers.handle, 0), 0);
        }
        // The one receipt is counted once in either report, which shows that the failure left
        // neither a stuck transaction nor doubled rows.
        EXPECT_EQ(figure(report(c.route), c.route == kDashboardRoute ? "impact.receiptCount" : "totals.runCount"), 1);
    }
}

}  // namespace
}  // namespace tarnwick::server
