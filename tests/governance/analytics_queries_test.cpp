/*
 * Exercises the window parsing and the figures computed over stored records. A window test turns a
 * query or body into a number of days and two cut-off times. The scope tests write records, ask an
 * AnalyticsScope for counts, sums or groupings, call run() once and then read the results, figures
 * through value() and groupings from the reply. That order matters, since a figure is only a
 * handle until run() has filled it. Ages are set on the stored row, because the row's update time
 * decides what a cut-off lets in.
 */
#include "server/governance/analytics_queries.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "server/core/config_error.h"
#include "server/core/json_serializer.h"
#include "tests/governance/analytics_test_support.h"

namespace tarnwick::server {
namespace {

using testing::AnalyticsTest;
using testing::makeRequest;
using testing::object;

constexpr std::int64_t kMax = kMaxAnalyticsFigure;

struct WindowCase {
    const char* name;
    // Raw text after the question mark, still percent-encoded; empty means that the request has no
    // query at all.
    std::string query;
    JsonObject payload;
    std::optional<std::uint64_t> days;  // nullopt: "Invalid analytics range"
};

// An accepted number is held between 1 and 365. "-3" wraps to 18446744073709551613 and so ends at
// 365, while 18446744073709551616 is 2^64, no longer fits and is refused. An empty value means the
// default of 30, and a parameter that is present beats the body even when empty.
TEST(AnalyticsWindowTest, RangeDaysFromQueryOrBody) {
    const std::vector<WindowCase> cases = {
        {"absent", "", {}, 30},
        {"empty", "rangeDays=", {}, 30},
        {"zero", "rangeDays=0", {}, 1},
        {"trailing text", "rangeDays=7days", {}, 7},
        {"leading blank", "rangeDays=%2012", {}, 12},
        {"plus sign", "rangeDays=%2B12", {}, 12},
        {"above a year", "rangeDays=400", {}, 365},
        {"minus wraps", "rangeDays=-3", {}, 365},
        {"largest", "rangeDays=18446744073709551615", {}, 365},
        {"letters", "rangeDays=abc", {}, std::nullopt},
        {"beyond 64 bits", "rangeDays=18446744073709551616", {}, std::nullopt},
        {"sign alone", "rangeDays=-", {}, std::nullopt},
        {"body number", "", object({{"rangeDays", 7}}), 7},
        {"body true", "", object({{"rangeDays", true}}), std::nullopt},
        {"body null", "", object({{"rangeDays", nullptr}}), 30},
        {"query wins", "rangeDays=5", object({{"rangeDays", 9}}), 5},
        {"empty query wins", "rangeDays=", object({{"rangeDays", 9}}), 30},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpRequest request = makeRequest("GET", c.query.empty() ? "/r" : "/r?" + c.query);
        const JsonValue payload(c.payload);
        if (!c.days) {
            // Another exception type is not caught here and fails the test by itself, so the
            // refusal has to be a ConfigError with this text.
            try {
                analyticsWindow(request, payload);
                ADD_FAILURE() << "accepted";
            } catch (const ConfigError& error) {
                EXPECT_STREQ(error.what(), "Invalid analytics range");
            }
            continue;
        }
        // The window reads the clock somewhere between these two readings, so its cut-offs are
        // checked against a range; an exact comparison would fail whenever a millisecond passed.
        const std::int64_t before = nowMillis();
        const AnalyticsWindow window = analyticsWindow(request, payload);
        const std::int64_t after = nowMillis();
        EXPECT_EQ(window.rangeDays, *c.days);
        EXPECT_GE(window.dayCutoffMs, before - kDayMs);
        EXPECT_LE(window.dayCutoffMs, after - kDayMs);
        // Made signed before multiplying, so that the subtractions below stay in signed
        // arithmetic.
        const auto span = static_cast<std::int64_t>(*c.days) * kDayMs;
        EXPECT_GE(window.rangeCutoffMs, before - span);
        EXPECT_LE(window.rangeCutoffMs, after - span);
    }
}

// Each helper builds its own scope, asks for one result, runs it and reads it back, so the results
// of one call cannot influence the next.
class AnalyticsScopeTest : public AnalyticsTest {
protected:
    // One figure alone, at cut-off 0 unless given.
    std::int64_t count(std::string_view kind, std::string project = {}, std::int64_t cutoff = 0,
                       RecordFilter filter = RecordFilter::none) {
        AnalyticsScope scope(store(), std::move(project), cutoff);
        // The returned handle has no value yet; run() computes it and value() looks it up.
        const auto figure = scope.countRecords(kind, cutoff, filter);
        JsonObject reply;
        scope.run(reply);
        return scope.value(figure);
    }
    std::int64_t sum(std::string_view kind, std::string_view field, std::string project = {}) {
        AnalyticsScope scope(store(), std::move(project), 0);
        const auto figure = scope.sumRecordField(kind, field, 0);
        JsonObject reply;
        scope.run(reply);
        return scope.value(figure);
    }
    JsonValue grouping(ReceiptGrouping by, std::string project = {}) {
        AnalyticsScope scope(store(), std::move(project), 0);
        // The second argument names the label member of each row, the third the reply member that
        // receives the array.
        scope.groupReceipts(by, "label", "rows");
        JsonObject reply;
        scope.run(reply);
        return reply["rows"];
    }
    // "label:count" for each row of a grouping.
    static std::vector<std::string> labels(const JsonValue& rows) {
        std::vector<std::string> out;
        for (const JsonValue& row : rows.asArray()) {
            // The three counts of a row are the same number under different names, so the text
            // built below can carry just one of them.
            EXPECT_EQ(row.member("count").rawNumber(), row.member("runCount").rawNumber());
            EXPECT_EQ(row.member("count").rawNumber(), row.member("receiptCount").rawNumber());
            out.push_back(row.member("label").asString() + ":" + serializeJson(row.member("count")));
        }
        return out;
    }
};

TEST_F(AnalyticsScopeTest, StatusesOutOfScopeAreExactlyTheThreeWords) {
    const std::vector<std::pair<const char*, JsonValue>> statuses = {
        {"none", nullptr},        {"active", "active"},     {"deleted", "deleted"},     {"removed", "removed"},
        {"disabled", "disabled"}, {"rejected", "rejected"}, {"capitalised", "Deleted"}, {"quarantined", "quarantined"}};
    for (const auto& [id, status] : statuses) {
        JsonObject body = object({{"id", id}});
        // A null status stands for a record without that member. Of the eight records "deleted",
        // "removed" and "disabled" drop out; "Deleted" stays because the comparison is
        // case-sensitive.
        if (!status.isNull()) body["status"] = status;
        put("receipts", std::move(body));
    }
    // In: none, active, rejected, Deleted, quarantined.
    EXPECT_EQ(count("receipts"), 5);
}

TEST_F(AnalyticsScopeTest, UpdatedColumnDecidesTheWindowNotCreatedAt) {
    put("receipts", object({{"id", "fresh-body-old-row"}, {"createdAt", isoTimestampNow()}}));
    // Moves the row's update time back three days and leaves createdAt in the body at today, so
    // the two disagree.
    age("receipts", "fresh-body-old-row", 3 * kDayMs);
    put("receipts", object({{"id", "old-body-fresh-row"}, {"createdAt", "2001-01-01T00:00:00.000Z"}}));
    put("receipts", object({{"id", "just-inside"}}));
    // One minute inside the two days, as slack for the time that passes before the cut-off is
    // computed below.
    age("receipts", "just-inside", 2 * kDayMs - 60000);
    const std::int64_t cutoff = nowMillis() - 2 * kDayMs;
    // Counted are the row with the 2001 body date and the one just inside; the row aged three days
    // is out despite its fresh createdAt.
    EXPECT_EQ(count("receipts", {}, cutoff), 2);
    EXPECT_EQ(count("receipts", {}, 0), 3);
}

TEST_F(AnalyticsScopeTest, ProjectFilterAndInstallationWideRecords) {
    put("tasks", object({{"id", "a"}}), "p1");
    put("tasks", object({{"id", "b"}}), "p1");
    put("tasks", object({{"id", "c"}}), "p2");
    // Belongs to no project: part of the unfiltered count of 4, but in neither the 2 of p1 nor the
    // 1 of p2.
    put("tasks", object({{"id", "d"}}), "");
    EXPECT_EQ(count("tasks"), 4);
    EXPECT_EQ(count("tasks", "p1"), 2);
    EXPECT_EQ(count("tasks", "p2"), 1);
    EXPECT_EQ(count("tasks", "nope"), 0);
    // A project id that looks like SQL is only ever a bound value.
    EXPECT_EQ(count("tasks", "' OR 1=1 --"), 0);
    EXPECT_EQ(sum("tasks", "missing", "nope"), 0);
    EXPECT_TRUE(grouping(ReceiptGrouping::agent, "nope").asArray().empty());
}

TEST_F(AnalyticsScopeTest, SumCastsEachValueAndCountsNegativesAsZero) {
    put("memory", parseJson(R"({"id":"a","n":-5})").asObject());
    put("memory", parseJson(R"({"id":"b","n":"7"})").asObject());
    put("memory", parseJson(R"({"id":"c","n":2.9})").asObject());
    put("memory", parseJson(R"({"id":"d","n":true})").asObject());
    put("memory", parseJson(R"({"id":"e"})").asObject());
    // Worked out value by value: -5 counts 0, "7" counts 7, 2.9 is cut to 2, true counts 1 and the
    // missing field 0, together 10. The text "12abc" then contributes its leading 12, which makes
    // 22.
    EXPECT_EQ(sum("memory", "n"), 10);
    put("memory", parseJson(R"({"id":"f","n":"12abc"})").asObject());
    EXPECT_EQ(sum("memory", "n"), 22);
    EXPECT_EQ(sum("savings", "n"), 0);
}

TEST_F(AnalyticsScopeTest, SumsHoldAtTheLargestIntegerInsteadOfFailing) {
    // Beyond 64 bits as text casts to INT64_MAX; two of them overflow SQLite's sum().
    // Figures stop at 2^53 - 1, the largest integer a double keeps exact.
    put("receipts", parseJson(R"({"id":"a","n":"99999999999999999999"})").asObject());
    EXPECT_EQ(sum("receipts", "n"), kMax);
    put("receipts", parseJson(R"({"id":"b","n":"99999999999999999999"})").asObject());
    EXPECT_EQ(sum("receipts", "n"), kMax);
    put("receipts", parseJson(R"({"id":"c","n":"4294967295"})").asObject());
    put("receipts", parseJson(R"({"id":"d","n":"4294967297"})").asObject());
    EXPECT_EQ(sum("receipts", "n"), kMax);
    EXPECT_EQ(kMax, 9007199254740991);
    EXPECT_EQ(saturatingAdd(kMax, 1), kMax);
    // kMax / 2 + 1 is 4503599627370496, and twice that is 9007199254740992, one past the cap.
    EXPECT_EQ(saturatingAdd(kMax / 2 + 1, kMax / 2 + 1), kMax);
    // The plain addition would overflow a signed 64-bit integer, which is undefined in C++, so the
    // cap has to be applied without performing it.
    EXPECT_EQ(saturatingAdd(std::numeric_limits<std::int64_t>::max(), 1), kMax);
    EXPECT_EQ(saturatingAdd(kMax - 1, 1), kMax);
    EXPECT_EQ(saturatingAdd(40, 2), 42);
}

// The first two values are 2^32 - 1 and 2^32 + 1. Split at 32 bits, their low halves add up to
// exactly 2^32, so the sum 2^33 = 8589934592 is right only if that carry reaches the high half.
TEST_F(AnalyticsScopeTest, ExactSumAcrossTheHalves) {
    put("receipts", parseJson(R"({"id":"c","n":"4294967295"})").asObject());
    put("receipts", parseJson(R"({"id":"d","n":"4294967297"})").asObject());
    put("receipts", parseJson(R"({"id":"e","n":"4503599627370496"})").asObject());
    EXPECT_EQ(sum("receipts", "n"), 8589934592LL + 4503599627370496LL);
    // Up to the cap the figure is exact; past it, it stays there.
    put("receipts", parseJson(R"({"id":"f","n":"4503591037435902"})").asObject());
    // 4503608217305088 so far plus 4503591037435902 is 9007199254740990, one below the cap. The
    // next 1 reaches the cap exactly and the one after it changes nothing.
    EXPECT_EQ(sum("receipts", "n"), kMax - 1);
    put("receipts", parseJson(R"({"id":"g","n":1})").asObject());
    EXPECT_EQ(sum("receipts", "n"), kMax);
    put("receipts", parseJson(R"({"id":"h","n":1})").asObject());
    EXPECT_EQ(sum("receipts", "n"), kMax);
}

// Kinds and field names have to be plain, non-empty names and are refused when the figure is asked
// for, before run(). Project ids, in contrast, may hold anything, since they are bound as values.
TEST_F(AnalyticsScopeTest, FixedNamesOnly) {
    AnalyticsScope scope(store(), "", 0);
    EXPECT_THROW(scope.countRecords("receipts' OR '1", 0), std::invalid_argument);
    EXPECT_THROW(scope.sumRecordField("receipts", "a'),0)", 0), std::invalid_argument);
    EXPECT_THROW(scope.sumRecordField("receipts", "", 0), std::invalid_argument);
}

TEST_F(AnalyticsScopeTest, GroupingLabelsKeepSQLiteOrderAndText) {
    put("receipts", object({{"id", "1"}, {"agentKey", "beta"}, {"action", "Edit"}}));
    put("receipts", object({{"id", "2"}, {"agentKey", "beta"}, {"action", "edit"}}));
    put("receipts", object({{"id", "3"}, {"action", "edit"}}));  // no agentKey
    put("receipts", object({{"id", "4"}, {"agentKey", 42}}));    // no action
    put("receipts", object({{"id", "5"}, {"agentKey", 2.5}}));
    put("receipts", object({{"id", "6"}, {"agentKey", "Alpha"}, {"status", "deleted"}}));
    // Labels sort as text by byte value: digits come before letters and "Edit" before "edit",
    // which stay separate rows. Numbers turn into their text, a missing label becomes "unknown",
    // and the deleted record with "Alpha" does not appear.
    EXPECT_EQ(labels(grouping(ReceiptGrouping::agent)),
              (std::vector<std::string>{"2.5:1", "42:1", "beta:2", "unknown:1"}));
    EXPECT_EQ(labels(grouping(ReceiptGrouping::action)), (std::vector<std::string>{"Edit:1", "edit:2", "unknown:2"}));
}

TEST_F(AnalyticsScopeTest, DayLabelsComeFromCreatedAtAndMissingIsEmpty) {
    put("receipts", object({{"id", "1"}, {"createdAt", "2026-02-03T10:00:00.000Z"}}));
    put("receipts", object({{"id", "2"}, {"createdAt", "2026-02-03T23:59:59.999Z"}}));
    put("receipts", object({{"id", "3"}, {"createdAt", "2026-01-31T00:00:00.000Z"}}));
    put("receipts", object({{"id", "4"}}));
    // The store stamps createdAt on every write; take it out behind its back.
    execSql(store().connection(), "UPDATE records SET body=json_remove(body,'$.createdAt') WHERE id='4'");
    // A record without a creation date gets the empty label, not "unknown", and the empty text
    // sorts first.
    EXPECT_EQ(labels(grouping(ReceiptGrouping::day)), (std::vector<std::string>{":1", "2026-01-31:1", "2026-02-03:2"}));
}

TEST_F(AnalyticsScopeTest, GroupingKeepsTheLowest366Labels) {
    {
        // One transaction around the 400 writes avoids a commit for each record.
        Transaction transaction(store().connection());
        // Written from the highest label down, so keeping the first 366 rows written would leave
        // a399 to a034 instead of a000 to a365.
        for (int i = 399; i >= 0; --i) {
            char id[8];
            std::snprintf(id, sizeof id, "a%03d", i);
            put("receipts", object({{"id", id}, {"agentKey", id}}));
        }
        transaction.commit();
    }
    const std::vector<std::string> rows = labels(grouping(ReceiptGrouping::agent));
    ASSERT_EQ(rows.size(), kMaxGroupingRows);
    EXPECT_EQ(rows.front(), "a000:1");
    EXPECT_EQ(rows.back(), "a365:1");
}

TEST_F(AnalyticsScopeTest, FiguresOfOneKindWithDifferentCutoffsAndFilters) {
    put("receipts", object({{"id", "new-deny"}, {"outcome", "deny"}}));
    put("receipts", object({{"id", "old-deny"}, {"outcome", "deny"}}));
    age("receipts", "old-deny", 25 * testing::kHourMs);
    put("receipts", object({{"id", "ancient"}, {"outcome", "deny"}}));
    age("receipts", "ancient", 10 * kDayMs);
    const std::int64_t day = nowMillis() - kDayMs;
    const std::int64_t week = nowMillis() - 7 * kDayMs;
    // The cut-off given here governs groupings; each count brings its own.
    AnalyticsScope scope(store(), "", week);
    const auto inWeek = scope.countRecords("receipts", week);
    const auto deniedToday = scope.countRecords("receipts", day, RecordFilter::denyOrBlock);
    // With cut-off 0 this figure makes the scan cover the ten-day-old receipt as well, which must
    // not leak into the figures with a later cut-off.
    const auto everDenied = scope.countRecords("receipts", 0, RecordFilter::guardedOutcome);
    EXPECT_EQ(scope.countRecords("receipts", week), inWeek);  // asked twice, computed once
    scope.groupReceipts(ReceiptGrouping::agent, "agentKey", "byAgent");
    JsonObject reply;
    scope.run(reply);
    // Within the week lie the new receipt and the one 25 hours old; the last day holds only the
    // new one, and without a limit all three count.
    EXPECT_EQ(scope.value(inWeek), 2);
    EXPECT_EQ(scope.value(deniedToday), 1);
    EXPECT_EQ(scope.value(everDenied), 3);
    // The grouping keeps to the range cut-off although the scan reached further back.
    EXPECT_EQ(serializeJson(reply["byAgent"]), R"([{"agentKey":"unknown","count":2,"receiptCount":2,"runCount":2}])");
}

}  // namespace
}  // namespace tarnwick::server
