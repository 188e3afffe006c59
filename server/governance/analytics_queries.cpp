#include "server/governance/analytics_queries.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "server/core/config_error.h"
#include "server/core/json_parser.h"
#include "server/core/text_helpers.h"
#include "server/core/timestamps.h"
#include "server/http/request_helpers.h"
#include "server/store/record_kinds.h"
#include "server/store/record_status.h"
#include "server/store/statement.h"

namespace tarnwick::server {
namespace {

// Appended to every statement over `records` after its kind condition: ?1 is
// the project ('' for all), ?2 the lowest cut-off of the statement.
const std::string& scopeFilter() {
    static const std::string filter =
        " AND (?1='' OR project=?1) AND updated>=?2 AND " + statusNotInSql("body", kHiddenStatuses);
    return filter;
}

// Extra filters of a count. The outcome filters test one value, the
// receipt's `outcome` (else its `action`), lower-cased, so that a scan
// extracts it once for all of them.
constexpr std::string_view kOutcomeWord =
    "lower(coalesce(json_extract(body,'$.outcome'),json_extract(body,'$.action'),''))";
constexpr std::string_view kGuardedOutcomeTest = " IN ('deny','ask','warn','restore','context')";
constexpr std::string_view kDenyOrBlockTest = " IN ('deny','block')";
constexpr std::string_view kAskOrWarnTest = " IN ('ask','warn')";

// A task is open unless its status is completed, done or closed in any ASCII
// case: a task written "Done" is plainly not open. Only this filter folds
// case; the hidden statuses (statusNotInSql) are compared as stored.
constexpr std::string_view kTaskStatusWord = "lower(coalesce(json_extract(body,'$.status'),'active'))";
constexpr std::string_view kOpenTaskTest = " NOT IN ('completed','done','closed')";

const std::string& activeFilter() {
    static const std::string filter = statusNotInSql("body", kInactiveStatuses);
    return filter;
}

constexpr std::string_view kAgentGrouping = "coalesce(json_extract(body,'$.agentKey'),'unknown')";
constexpr std::string_view kDayGrouping = "substr(json_extract(body,'$.createdAt'),1,10)";
constexpr std::string_view kActionGrouping = "coalesce(json_extract(body,'$.action'),'unknown')";
// Ascending by the grouping value (SQLite's order: numbers before texts),
// at most kMaxGroupingRows rows.
constexpr std::string_view kGroupingTail = " GROUP BY 1 ORDER BY 1 LIMIT 366";
static_assert(kMaxGroupingRows == 366);

constexpr std::string_view kGroupedKind = kReceiptKind;
constexpr std::string_view kWorkSessionKind = kMemoryKind;
constexpr std::string_view kWorkSessionValue = "json_extract(body,'$.sessionKeyHash')";
constexpr std::string_view kSessionValue = "nullif(json_extract(body,'$.sessionKeyHash'),'')";

// The constraint pathways of one project, most supported first.
constexpr std::string_view kConstraintPathwaysHead =
    "SELECT body FROM records WHERE kind='pathways' AND json_extract(body,'$.memoryType')='memoryConstraints'";
constexpr std::string_view kConstraintPathwaysTail =
    " ORDER BY CAST(coalesce(json_extract(body,'$.supportCount'),0) AS INTEGER) DESC,updated DESC,id LIMIT ?3";

// Where the grouped kind's in-scope records are kept while its figures and
// groupings are read: the connection's temporary schema, in memory. The rows
// table holds one row per record; the groups table one per distinct
// combination of grouping values, with its record count.
constexpr const char* kTemporaryDrop =
    "DROP TABLE IF EXISTS temp.analytics_rows; DROP TABLE IF EXISTS temp.analytics_groups";
constexpr std::string_view kRowsTable = "temp.analytics_rows";
constexpr std::string_view kGroupsTable = "temp.analytics_groups";

// The most pathways topConstraintPathways lists.
constexpr std::size_t kMaxListedPathways = 100;

constexpr const char* kQueryFailed = "Analytics query failed";
constexpr const char* kGroupingFailed = "Analytics grouping failed";
constexpr const char* kBindFailed = "SQLite bind failed";
constexpr std::int64_t kMaxFigure = kMaxAnalyticsFigure;

// A filter as the value it tests and the test (a count's condition is
// their concatenation).
struct FilterParts {
    std::string_view input;
    std::string_view test;
};

FilterParts filterParts(RecordFilter filter) {
    switch (filter) {
        case RecordFilter::none: return {};
        case RecordFilter::guardedOutcome: return {kOutcomeWord, kGuardedOutcomeTest};
        case RecordFilter::denyOrBlock: return {kOutcomeWord, kDenyOrBlockTest};
        case RecordFilter::askOrWarn: return {kOutcomeWord, kAskOrWarnTest};
        case RecordFilter::openTask: return {kTaskStatusWord, kOpenTaskTest};
        case RecordFilter::active: return {activeFilter(), {}};
    }
    return {};
}

std::string_view groupingExpression(ReceiptGrouping grouping) {
    switch (grouping) {
        case ReceiptGrouping::agent: return kAgentGrouping;
        case ReceiptGrouping::day: return kDayGrouping;
        case ReceiptGrouping::action: return kActionGrouping;
    }
    return kAgentGrouping;
}

// Kinds and body fields are spliced into statement texts; only the fixed
// names of the reports may get there.
void requireFixedName(std::string_view name) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.empty() || !letter(name.front()) ||
        !std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || digit(c); })) {
        throw std::invalid_argument("analytics: not a fixed record name");
    }
}

// The Part-defined value of one body member in a sum: its SQL integer cast,
// never below 0 (so "7" counts 7, 2.9 counts 2, true counts 1 and texts
// beyond 64 bits count INT64_MAX).
std::string fieldValue(std::string_view field) {
    return "max(0,CAST(coalesce(json_extract(body,'$." + std::string(field) + "'),0) AS INTEGER))";
}

// A sum of values in [0, INT64_MAX] read as its high and low 32-bit halves,
// each summed apart by SQLite (which would otherwise stop with "integer
// overflow"); neither half-sum can overflow for any table SQLite can hold.
// The result is held at kMaxFigure.
std::int64_t joinHalves(std::int64_t high, std::int64_t low) noexcept {
    if (high < 0 || low < 0 || high > (kMaxFigure >> 32)) return kMaxFigure;
    return saturatingAdd(high << 32, low);
}

void bindInt64(sqlite3_stmt* statement, int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement, index, value) != SQLITE_OK) throw std::runtime_error(kBindFailed);
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += ',';
        text += part;
    }
    return text;
}

// Creates the temporary tables of one grouped scan and drops them on every
// exit; tables left by an earlier failure are dropped before.
class TemporaryTables {
public:
    TemporaryTables(sqlite3* db, const std::string& rowColumns, const std::string& groupKeys) : db_(db) {
        execSql(db_, kTemporaryDrop);
        const std::string create = "CREATE TEMP TABLE analytics_rows(" + rowColumns +
                                   "); CREATE TEMP TABLE analytics_groups(" + groupKeys + ",n,UNIQUE(" + groupKeys +
                                   "))";
        execSql(db_, create.c_str());
    }
    ~TemporaryTables() { sqlite3_exec(db_, kTemporaryDrop, nullptr, nullptr, nullptr); }
    TemporaryTables(const TemporaryTables&) = delete;
    TemporaryTables& operator=(const TemporaryTables&) = delete;

private:
    sqlite3* db_;
};

}  // namespace

std::uint64_t parseRangeDays(std::string_view text) {
    if (text.empty()) return kDefaultRangeDays;
    std::uint64_t days = 0;
    if (!parseUnsignedText(text, days)) throw ConfigError("Invalid analytics range");
    return std::clamp(days, kMinRangeDays, kMaxRangeDays);
}

AnalyticsWindow analyticsWindow(const HttpRequest& request, const JsonValue& payload) {
    AnalyticsWindow window;
    window.dayCutoffMs = nowMillis() - kDayMs;
    window.rangeDays = parseRangeDays(requestParameter(request, payload, "rangeDays"));
    window.rangeCutoffMs = nowMillis() - static_cast<std::int64_t>(window.rangeDays) * kDayMs;
    return window;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum) || sum > kMaxFigure) return kMaxFigure;
    return sum;
}

// One scan of one kind: every figure of the kind in one aggregate statement.
// With groupings, the in-scope records' figure inputs and grouping values
// are first copied into the rows table (one read of each body); the figures
// are then read from there, the combinations of grouping values counted
// into the groups table, and each grouping read from that.
class AnalyticsScope::KindScan {
public:
    KindScan(AnalyticsScope& scope, std::string_view kind) : scope_(scope), kind_(kind) {
        for (std::size_t i = 0; i < scope.figures_.size(); ++i) {
            if (scope.figures_[i].kind == kind) figures_.push_back(i);
        }
        if (kind == kGroupedKind) {
            for (const GroupingSpec& grouping : scope.groupings_) groupings_.push_back(&grouping);
        }
        // ?2, the scan's own cut-off, is the lowest; figures with a later one
        // test it themselves with a parameter of their own.
        std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i : figures_) lowest = std::min(lowest, scope.figures_[i].cutoffMs);
        if (!groupings_.empty()) lowest = std::min(lowest, scope.rangeCutoffMs_);
        cutoffs_.push_back(lowest);
    }

    void run(JsonObject& reply) {
        if (groupings_.empty()) {
            runDirect();
        } else {
            runGrouped(reply);
        }
    }

private:
    // "updated>=?N" for a cut-off later than the scan's own, "" otherwise.
    std::string cutoffCondition(std::int64_t cutoffMs) {
        if (cutoffMs == cutoffs_.front()) return {};
        auto at = std::find(cutoffs_.begin(), cutoffs_.end(), cutoffMs);
        if (at == cutoffs_.end()) at = cutoffs_.insert(cutoffs_.end(), cutoffMs);
        return "updated>=?" + std::to_string(2 + (at - cutoffs_.begin()));
    }

    // The aggregate columns of one figure whose per-record input is `input`
    // (an expression, or a row-table column).
    std::string aggregate(const FigureSpec& figure, const std::string& input) {
        const std::string when = cutoffCondition(figure.cutoffMs);
        switch (figure.aggregate) {
            case Aggregate::count: {
                if (input.empty()) return when.empty() ? "count(*)" : "count(CASE WHEN " + when + " THEN 1 END)";
                const std::string condition = input + figure.test;
                return "count(CASE WHEN " + (when.empty() ? condition : when + " AND " + condition) + " THEN 1 END)";
            }
            case Aggregate::sum: {
                const std::string value = when.empty() ? input : "CASE WHEN " + when + " THEN " + input + " END";
                return "sum((" + value + ")>>32),sum((" + value + ")&4294967295)";
            }
            case Aggregate::distinct:
                return "count(DISTINCT " + (when.empty() ? input : "CASE WHEN " + when + " THEN " + input + " END") +
                       ")";
            case Aggregate::newest:
                return when.empty() ? "max(updated)" : "max(CASE WHEN " + when + " THEN updated END)";
        }
        return "count(*)";
    }

    // Binds ?1 (project) and every cut-off parameter the statement has.
    void bind(sqlite3_stmt* statement) const {
        const int count = sqlite3_bind_parameter_count(statement);
        if (count >= 1) bindText(statement, 1, scope_.project_);
        for (int index = 2; index <= count; ++index) {
            bindInt64(statement, index, cutoffs_.at(static_cast<std::size_t>(index - 2)));
        }
    }

    // Steps the figures' statement once and stores each figure.
    void readFigures(const std::string& sql) {
        Statement statement(scope_.store_.connection(), sql.c_str());
        bind(statement.handle);
        if (sqlite3_step(statement.handle) != SQLITE_ROW) throw std::runtime_error(kQueryFailed);
        int column = 0;
        for (std::size_t i : figures_) {
            scope_.present_[i] = sqlite3_column_type(statement.handle, column) != SQLITE_NULL;
            std::int64_t value = sqlite3_column_int64(statement.handle, column++);
            if (scope_.figures_[i].aggregate == Aggregate::sum) {
                value = joinHalves(value, sqlite3_column_int64(statement.handle, column++));
            }
            scope_.values_[i] = value;
        }
    }

    std::string fromRecords() const { return " FROM records WHERE kind='" + kind_ + "'" + scopeFilter(); }

    void runDirect() {
        std::vector<std::string> aggregates;
        for (std::size_t i : figures_) aggregates.push_back(aggregate(scope_.figures_[i], scope_.figures_[i].input));
        readFigures("SELECT " + joined(aggregates) + fromRecords());
    }

    void runGrouped(JsonObject& reply) {
        // Row-table columns: each distinct figure input once, then one per grouping.
        std::vector<std::string> inputs;
        std::vector<std::string> figureColumns;
        for (std::size_t i : figures_) {
            const std::string& input = scope_.figures_[i].input;
            if (input.empty()) {
                figureColumns.emplace_back();
                continue;
            }
            auto at = std::find(inputs.begin(), inputs.end(), input);
            if (at == inputs.end()) at = inputs.insert(inputs.end(), input);
            figureColumns.push_back("c" + std::to_string(at - inputs.begin()));
        }
        std::string rowColumns = "updated";
        std::string selected = "updated";
        for (std::size_t c = 0; c < inputs.size(); ++c) {
            rowColumns += ",c" + std::to_string(c);
            selected += "," + inputs[c];
        }
        std::string groupKeys;
        for (std::size_t g = 0; g < groupings_.size(); ++g) {
            groupKeys += (g ? ",g" : "g") + std::to_string(g);
            selected += "," + std::string(groupingExpression(groupings_[g]->grouping));
        }
        rowColumns += "," + groupKeys;

        sqlite3* db = scope_.store_.connection();
        const TemporaryTables tables(db, rowColumns, groupKeys);
        {
            const std::string fill = "INSERT INTO " + std::string(kRowsTable) + " SELECT " + selected + fromRecords();
            Statement statement(db, fill.c_str());
            bind(statement.handle);
            if (sqlite3_step(statement.handle) != SQLITE_DONE) throw std::runtime_error(kQueryFailed);
        }
        if (!figures_.empty()) {
            std::vector<std::string> aggregates;
            for (std::size_t f = 0; f < figures_.size(); ++f) {
                aggregates.push_back(aggregate(scope_.figures_[figures_[f]], figureColumns[f]));
            }
            readFigures("SELECT " + joined(aggregates) + " FROM " + std::string(kRowsTable));
        }

        // Counting the receipts of the window per combination of grouping
        // values through the unique key costs a fraction of sorting every
        // row once per grouping; each grouping then orders the few
        // combinations. (NULL values never meet in a unique key, so they
        // stay apart here and meet in the grouping.)
        const std::string inRange = cutoffCondition(scope_.rangeCutoffMs_);
        runGroupingStatement("INSERT INTO " + std::string(kGroupsTable) + " SELECT " + groupKeys + ",1 FROM " +
                             std::string(kRowsTable) + " WHERE " + (inRange.empty() ? "1" : inRange) + " ON CONFLICT(" +
                             groupKeys + ") DO UPDATE SET n=n+1");
        for (std::size_t g = 0; g < groupings_.size(); ++g) {
            const std::string sql = "SELECT g" + std::to_string(g) + ",sum(n) FROM " + std::string(kGroupsTable) +
                                    std::string(kGroupingTail);
            reply[groupings_[g]->replyKey] = JsonValue(readGrouping(sql, groupings_[g]->labelKey));
        }
    }

    std::unique_ptr<Statement> prepareGrouping(const std::string& sql) const {
        try {
            return std::make_unique<Statement>(scope_.store_.connection(), sql.c_str());
        } catch (const std::runtime_error&) {
            throw std::runtime_error(kGroupingFailed);
        }
    }

    void runGroupingStatement(const std::string& sql) const {
        const std::unique_ptr<Statement> statement = prepareGrouping(sql);
        bind(statement->handle);
        if (sqlite3_step(statement->handle) != SQLITE_DONE) throw std::runtime_error(kGroupingFailed);
    }

    JsonArray readGrouping(const std::string& sql, const std::string& labelKey) const {
        const std::unique_ptr<Statement> statement = prepareGrouping(sql);
        bind(statement->handle);
        JsonArray rows;
        for (;;) {
            const int result = sqlite3_step(statement->handle);
            if (result == SQLITE_DONE) break;
            // A failing step ends the report rather than shortening the array.
            if (result != SQLITE_ROW) throw std::runtime_error(kGroupingFailed);
            const JsonValue count(sqlite3_column_int64(statement->handle, 1));
            JsonObject row;
            row[labelKey] = JsonValue(columnText(statement->handle, 0));
            row["runCount"] = count;
            row["receiptCount"] = count;
            row["count"] = count;
            rows.emplace_back(std::move(row));
        }
        return rows;
    }

    AnalyticsScope& scope_;
    std::string kind_;
    std::vector<std::size_t> figures_;
    std::vector<const GroupingSpec*> groupings_;
    std::vector<std::int64_t> cutoffs_;  // ?2, ?3, ...
};

AnalyticsScope::AnalyticsScope(RecordStore& store, std::string project, std::int64_t rangeCutoffMs)
    : store_(store), project_(std::move(project)), rangeCutoffMs_(rangeCutoffMs) {}

AnalyticsScope::Figure AnalyticsScope::add(FigureSpec spec) {
    for (std::size_t i = 0; i < figures_.size(); ++i) {
        const FigureSpec& known = figures_[i];
        if (known.kind == spec.kind && known.aggregate == spec.aggregate && known.input == spec.input &&
            known.test == spec.test && known.cutoffMs == spec.cutoffMs) {
            return i;
        }
    }
    noteKind(spec.kind);
    figures_.push_back(std::move(spec));
    values_.push_back(0);
    present_.push_back(false);
    return figures_.size() - 1;
}

AnalyticsScope::Figure AnalyticsScope::countRecords(std::string_view kind, std::int64_t cutoffMs, RecordFilter filter) {
    requireFixedName(kind);
    const FilterParts parts = filterParts(filter);
    return add({std::string(kind), Aggregate::count, std::string(parts.input), cutoffMs, std::string(parts.test)});
}

AnalyticsScope::Figure AnalyticsScope::sumRecordField(std::string_view kind, std::string_view field,
                                                      std::int64_t cutoffMs) {
    requireFixedName(kind);
    requireFixedName(field);
    return add({std::string(kind), Aggregate::sum, fieldValue(field), cutoffMs});
}

AnalyticsScope::Figure AnalyticsScope::countWorkSessions() {
    return add({std::string(kWorkSessionKind), Aggregate::distinct, std::string(kWorkSessionValue), rangeCutoffMs_});
}

AnalyticsScope::Figure AnalyticsScope::countSessions(std::string_view kind) {
    requireFixedName(kind);
    return add({std::string(kind), Aggregate::distinct, std::string(kSessionValue), rangeCutoffMs_});
}

AnalyticsScope::Figure AnalyticsScope::newestUpdated(std::string_view kind, std::int64_t cutoffMs) {
    requireFixedName(kind);
    return add({std::string(kind), Aggregate::newest, std::string(), cutoffMs});
}

void AnalyticsScope::noteKind(std::string_view kind) {
    if (std::find(kinds_.begin(), kinds_.end(), kind) == kinds_.end()) kinds_.emplace_back(kind);
}

void AnalyticsScope::groupReceipts(ReceiptGrouping grouping, std::string labelKey, std::string replyKey) {
    noteKind(kGroupedKind);
    groupings_.push_back({grouping, std::move(labelKey), std::move(replyKey)});
}

void AnalyticsScope::run(JsonObject& reply) {
    for (const std::string& kind : kinds_) KindScan(*this, kind).run(reply);
}

std::int64_t AnalyticsScope::value(Figure figure) const { return values_.at(figure); }

std::optional<std::int64_t> AnalyticsScope::newest(Figure figure) const {
    if (!present_.at(figure)) return std::nullopt;
    return values_.at(figure);
}

std::vector<JsonValue> topConstraintPathways(RecordStore& store, const std::string& project, std::int64_t cutoffMs,
                                             std::size_t limit) {
    const std::string sql = std::string(kConstraintPathwaysHead) + scopeFilter() + " AND " + activeFilter() +
                            std::string(kConstraintPathwaysTail);
    Statement statement(store.connection(), sql.c_str());
    bindText(statement.handle, 1, project);
    bindInt64(statement.handle, 2, cutoffMs);
    bindInt64(statement.handle, 3, static_cast<std::int64_t>(std::min<std::size_t>(limit, kMaxListedPathways)));
    std::vector<JsonValue> pathways;
    while (statement.step()) pathways.push_back(parseJson(columnText(statement.handle)));
    return pathways;
}

}  // namespace tarnwick::server
