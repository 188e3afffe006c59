#pragma once

// The query layer of the analytics reports: the report window and the
// aggregate statements over the `records` table that every figure comes
// from. Every analytics SQL text lives in analytics_queries.cpp; request
// values (the project id) and computed cut-offs reach SQL only as bound
// parameters.
//
// Figures are asked for first and computed together: run() evaluates all
// figures of one record kind in a single scan of that kind, so a report
// reads each record body once whatever number of figures it shows. Every
// figure is still exactly the value of its own statement as the reports
// define it (a count or sum with its kind, cut-off and filter, alone).
//
// Nothing here writes to the database file. A kind with groupings goes
// through two temporary tables in the connection's in-memory temporary
// schema (its in-scope records' figure inputs and grouping values, and the
// count of each combination of grouping values), dropped again before run()
// returns or throws. Caller holds a StoreHold for the life of a scope, and
// has no other statement running on the connection.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json_value.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// The report window, in days: the default for an empty parameter and the
// clamp for parsed values.
inline constexpr std::uint64_t kDefaultRangeDays = 30;
inline constexpr std::uint64_t kMinRangeDays = 1;
inline constexpr std::uint64_t kMaxRangeDays = 365;
inline constexpr std::int64_t kDayMs = 86400000;
// Most rows of one grouping (a year of days and one more).
inline constexpr std::size_t kMaxGroupingRows = 366;

// The analytics window of one report.
struct AnalyticsWindow {
    std::int64_t dayCutoffMs = 0;  // first clock reading minus 24 hours
    std::uint64_t rangeDays = kDefaultRangeDays;
    std::int64_t rangeCutoffMs = 0;  // second clock reading minus rangeDays days
};

// The window length for the text of the `rangeDays` parameter: 30 for an
// empty text; otherwise the text read as the C library's strtoull reads it
// (leading white space, one optional sign with a minus wrapping around,
// digits up to the first non-digit), then 0 taken as 1 and anything above
// 365 as 365. Throws ConfigError "Invalid analytics range" for a text with
// no digits or digits beyond 64 bits.
std::uint64_t parseRangeDays(std::string_view text);

// Reads the clock, then `rangeDays` (requestParameter: the query value when
// the query names it, else the payload member as text), then the clock
// again. Throws parseRangeDays's ConfigError.
AnalyticsWindow analyticsWindow(const HttpRequest& request, const JsonValue& payload);

// Extra conditions of a count.
enum class RecordFilter {
    none,
    guardedOutcome,  // outcome (else action), lower-cased: deny, ask, warn, restore, context
    denyOrBlock,     // outcome (else action), lower-cased: deny, block
    openTask,        // status (absent: active) none of completed, done, closed, in any ASCII case
    askOrWarn,       // outcome (else action), lower-cased: ask, warn
    active,          // status (absent: active) none of the six inactive ones (isInactiveRecord)
};

// The groupings of receipts; each row's label is the expression's value as
// text (NULL gives "").
enum class ReceiptGrouping {
    agent,   // agentKey, absent: "unknown"
    day,     // the first 10 characters of createdAt
    action,  // action as stored, absent: "unknown"
};

// The largest figure a report gives: 2^53 - 1, the largest integer that a reader
// holding JSON numbers as doubles (the dashboard, JsonValue itself) keeps exact,
// so a saturated figure reads back as the same number everywhere.
inline constexpr std::int64_t kMaxAnalyticsFigure = 9007199254740991;

// a + b for figures in [0, kMaxAnalyticsFigure], held at kMaxAnalyticsFigure
// instead of going beyond it.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept;

// The shared context of one report's statements. A record is in scope when
// the project is empty or equals its `project` column, its `updated` column
// is at or after the figure's cut-off, and its body `status` (absent:
// "active") is none of "deleted", "removed", "disabled", compared exactly.
class AnalyticsScope {
public:
    // Index of an asked-for figure, read with value() after run().
    using Figure = std::size_t;

    AnalyticsScope(RecordStore& store, std::string project, std::int64_t rangeCutoffMs);

    // Kinds and fields are fixed names of the reports (ASCII letters and
    // digits, starting with a letter); anything else throws
    // std::invalid_argument. Asking for the same figure twice gives the same
    // index.

    // The number of in-scope records of `kind` that pass `filter`.
    Figure countRecords(std::string_view kind, std::int64_t cutoffMs, RecordFilter filter = RecordFilter::none);
    // The sum over in-scope records of `kind` of the body member `field`,
    // each value taken as max(0, value cast to an SQL integer), a missing
    // member as 0; held at kMaxAnalyticsFigure instead of going beyond it.
    Figure sumRecordField(std::string_view kind, std::string_view field, std::int64_t cutoffMs);
    // The number of distinct `sessionKeyHash` values of in-scope memory
    // records at the range cut-off (records without one not counted).
    Figure countWorkSessions();
    // The number of distinct non-empty `sessionKeyHash` values of in-scope
    // records of `kind` at the range cut-off.
    Figure countSessions(std::string_view kind);
    // The newest `updated` time (ms) of the in-scope records of `kind`; read
    // with newest() after run().
    Figure newestUpdated(std::string_view kind, std::int64_t cutoffMs);
    // Groups the in-scope receipts at the range cut-off; run() stores the
    // rows in reply[replyKey] as objects {labelKey: label, runCount,
    // receiptCount, count} (the three numbers are the group's size), in
    // SQLite's ascending order of the grouping value, at most
    // kMaxGroupingRows.
    void groupReceipts(ReceiptGrouping grouping, std::string labelKey, std::string replyKey);

    // Computes every figure and grouping asked for, one kind after another
    // in the order each kind was first asked for. Throws std::runtime_error:
    // SQLite's message when a statement cannot be prepared, "SQLite bind
    // failed", "Analytics query failed" when a figure's statement fails or
    // gives no row, "Analytics grouping failed" when a grouping cannot be
    // prepared or a grouping step fails. The first failure ends the run;
    // `reply` may then hold some groupings and is meant to be dropped.
    void run(JsonObject& reply);

    // The figure's value; 0 before run(), and for a newestUpdated figure
    // without any record.
    std::int64_t value(Figure figure) const;
    // A newestUpdated figure: empty when no record was in scope (or before
    // run()).
    std::optional<std::int64_t> newest(Figure figure) const;

    const std::string& project() const noexcept { return project_; }
    std::int64_t rangeCutoffMs() const noexcept { return rangeCutoffMs_; }

private:
    enum class Aggregate { count, sum, distinct, newest };
    struct FigureSpec {
        std::string kind;
        Aggregate aggregate;
        // Per-record condition (count) or value (sum, distinct); "" for a
        // plain count and for newest. A count's condition is input + test,
        // so counts that test one value in different ways share the value.
        std::string input;
        std::int64_t cutoffMs;
        std::string test = {};
    };
    struct GroupingSpec {
        ReceiptGrouping grouping;
        std::string labelKey;
        std::string replyKey;
    };
    class KindScan;

    Figure add(FigureSpec spec);
    void noteKind(std::string_view kind);

    RecordStore& store_;
    std::string project_;
    std::int64_t rangeCutoffMs_;
    std::vector<std::string> kinds_;  // in the order first asked for
    std::vector<FigureSpec> figures_;
    std::vector<GroupingSpec> groupings_;
    std::vector<std::int64_t> values_;
    std::vector<bool> present_;  // false while a figure's aggregate is SQL NULL
};

// Up to `limit` constraint pathways ("memoryConstraints") of `project`
// written at or after `cutoffMs` whose status is not inactive
// (isInactiveRecord), most supported (`supportCount`) first, then newest,
// then by id; their parsed bodies. Throws std::runtime_error with SQLite's
// message. Caller holds a StoreHold.
std::vector<JsonValue> topConstraintPathways(RecordStore& store, const std::string& project, std::int64_t cutoffMs,
                                             std::size_t limit);

}  // namespace tarnwick::server
