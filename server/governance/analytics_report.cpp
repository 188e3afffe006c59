/*
 * Builds the JSON reply of one of two reports out of stored records. buildAnalyticsReport reads
 * the time window, opens one AnalyticsScope over it and passes both, with an empty reply, to
 * dashboardReport or insightsReport. Each report first asks the scope for its figures, then calls
 * run once, and only afterwards turns the Figure handles into numbers through value or newest. The
 * dashboard also lists records straight from the store, without going through the scope. Helpers
 * shared by the two reports keep their avoided-token sums and timestamps alike.
 */
#include "server/governance/analytics_report.h"

#include <optional>
#include <utility>

#include "server/core/timestamps.h"
#include "server/governance/analytics_queries.h"
#include "server/governance/project_records.h"

namespace tarnwick::server {
namespace {

using Figure = AnalyticsScope::Figure;

// Record kinds and body members the reports read.
constexpr std::string_view kReceipts = "receipts";
constexpr std::string_view kMemory = "memory";
constexpr std::string_view kSavings = "savings";
constexpr std::string_view kTasks = "tasks";
constexpr std::string_view kProjects = "projects";
constexpr std::string_view kContext = "context";
// A cut-off of 0: all time.
constexpr std::int64_t kAllTime = 0;

// The figures both reports show.
struct SharedFigures {
    Figure receipts;         // receipts in the window
    Figure denies24h;        // denied or blocked receipts of the last 24 hours
    Figure avoidedContext;   // context tokens agents did not have to read
    Figure avoidedGuidance;  // guidance tokens agents did not have to read
};

// Only asks for the figures; their values are read after the caller's scope.run. The initialisers
// fill SharedFigures by position and all four are of type Figure, so their order must follow the
// field order: a swap would still compile and show one number under another's name.
SharedFigures askSharedFigures(AnalyticsScope& scope, const AnalyticsWindow& window) {
    return SharedFigures{
        scope.countRecords(kReceipts, window.rangeCutoffMs),
        scope.countRecords(kReceipts, window.dayCutoffMs, RecordFilter::denyOrBlock),
        scope.sumRecordField(kSavings, "avoidedContextTokens", window.rangeCutoffMs),
        scope.sumRecordField(kSavings, "avoidedGuidanceTokens", window.rangeCutoffMs),
    };
}

// Call after scope.run. With 300 avoided context tokens and 100 avoided guidance tokens the result
// is 400.
std::int64_t avoidedTokens(const AnalyticsScope& scope, const SharedFigures& shared) {
    return saturatingAdd(scope.value(shared.avoidedContext), scope.value(shared.avoidedGuidance));
}

// The newest `updated` time of a figure as an ISO text, on `object` as
// `lastUpdatedAt`; left out when no record was counted.
void setLastUpdated(const AnalyticsScope& scope, Figure newest, JsonValue& object) {
    if (const std::optional<std::int64_t> ms = scope.newest(newest)) {
        // The stored time is in milliseconds and the factor scales it to nanoseconds: 1,500
        // becomes 1,500,000,000.
        object.mutableObject()["lastUpdatedAt"] = JsonValue(isoTimestampAt(*ms * 1000000));
    }
}

// The reply's opening member: the time the figures were read.
void startReply(JsonObject& reply) { reply["loadedAt"] = isoTimestampNow(); }

// The sections cover different periods: `memory` and `impact` follow the requested range, while
// `stats` mixes all-time counts with counts of the last 24 hours. Their numbers therefore need not
// add up against each other.
void dashboardReport(RecordStore& store, AnalyticsScope& scope, const AnalyticsWindow& window, JsonObject& reply) {
    const std::int64_t range = window.rangeCutoffMs;
    const SharedFigures shared = askSharedFigures(scope, window);
    const Figure guarded = scope.countRecords(kReceipts, range, RecordFilter::guardedOutcome);
    // Summing a flag yields a count: three receipts with `isDrift` at 1 and five at 0 give 3. The
    // next two figures work the same way.
    const Figure drifts = scope.sumRecordField(kReceipts, "isDrift", range);
    const Figure hallucinations = scope.sumRecordField(kReceipts, "isHallucination", range);
    const Figure inventing = scope.sumRecordField(kReceipts, "isInventing", range);
    const Figure memoryTokens = scope.sumRecordField(kMemory, "memoryTokenCount", range);
    const Figure packets = scope.countRecords(kMemory, range);
    const Figure memoryNewest = scope.newestUpdated(kMemory, range);
    // Projects and open tasks describe the present state, so they ignore the range: a task opened
    // long before the window still counts as active.
    const Figure projects = scope.countRecords(kProjects, kAllTime);
    const Figure activeTasks = scope.countRecords(kTasks, kAllTime, RecordFilter::openTask);
    const Figure receipts24h = scope.countRecords(kReceipts, window.dayCutoffMs);
    // Every figure has to be asked for above this call, and value and newest are used only below
    // it. A new figure belongs in the block above.
    scope.run(reply);
    startReply(reply);

    const std::int64_t denies24h = scope.value(shared.denies24h);
    reply["stats"] = makeJsonObject({{"projects", scope.value(projects)},
                                     {"activeTasks", scope.value(activeTasks)},
                                     {"receipts24h", scope.value(receipts24h)},
                                     {"denies24h", denies24h}});

    JsonArray projectList;
    for (JsonValue& project : store.listRecords(kProjects, "", kDashboardProjectLimit, 0)) {
        projectList.push_back(projectRecordForReply(std::move(project)));
    }
    reply["projects"] = JsonValue(std::move(projectList));
    // Receipts and tasks go out as the store lists them, whereas project records first pass
    // through projectRecordForReply.
    reply["receipts"] = JsonValue(store.listRecords(kReceipts, "", kDashboardRecentLimit, 0));
    reply["tasks"] = JsonValue(store.listRecords(kTasks, "", kDashboardRecentLimit, 0));

    reply["memory"] = makeJsonObject({{"packetCount", scope.value(packets)},
                                      {"contextTokens", scope.value(memoryTokens)},
                                      {"savedTokens", avoidedTokens(scope, shared)},
                                      {"savingsBasis", "estimated"}});
    // Has to follow the assignment of `memory`: it adds a member to that object, and assigning the
    // object afterwards would drop `lastUpdatedAt` again.
    setLastUpdated(scope, memoryNewest, reply["memory"]);
    reply["impact"] = makeJsonObject({{"rangeDays", window.rangeDays},
                                      {"receiptCount", scope.value(shared.receipts)},
                                      {"guardedReceipts", scope.value(guarded)},
                                      {"driftsPrevented", scope.value(drifts)},
                                      {"hallucinationsCorrected", scope.value(hallucinations)},
                                      {"inventingBlocked", scope.value(inventing)}});
    // Depends on the last 24 hours alone, whatever range was requested: a denial from three days
    // ago still counts in the range figures but leaves the signal at "clear".
    reply["receiptSignal"] = denies24h != 0 ? "actionNeeded" : "clear";
}

// Works from the scope alone, without the store. It combines savings records, receipts and context
// records, so a total can draw on more than one record kind.
void insightsReport(AnalyticsScope& scope, const AnalyticsWindow& window, JsonObject& reply) {
    const std::int64_t range = window.rangeCutoffMs;
    const SharedFigures shared = askSharedFigures(scope, window);
    const Figure input = scope.sumRecordField(kReceipts, "inputTokens", range);
    const Figure output = scope.sumRecordField(kReceipts, "outputTokens", range);
    const Figure cached = scope.sumRecordField(kReceipts, "cachedInputTokens", range);
    const Figure reported = scope.sumRecordField(kReceipts, "savedTokens", range);
    const Figure sessions = scope.countWorkSessions();
    const Figure guarded = scope.countRecords(kReceipts, range, RecordFilter::guardedOutcome);
    const Figure observed24h = scope.countRecords(kReceipts, window.dayCutoffMs, RecordFilter::askOrWarn);
    const Figure injectedGuidance = scope.sumRecordField(kSavings, "injectedGuidanceTokens", range);
    const Figure injectedContext = scope.sumRecordField(kSavings, "injectedContextTokens", range);
    const Figure injectedRecall = scope.sumRecordField(kSavings, "injectedRecallTokens", range);
    // Packets here are records of kind `context`; the dashboard's `packetCount` counts kind
    // `memory`. The two members share a name but not a source.
    const Figure contextPackets = scope.countRecords(kContext, range);
    const Figure contextTokens = scope.sumRecordField(kContext, "tokenCount", range);
    const Figure contextNewest = scope.newestUpdated(kContext, range);
    // The groupings take no cut-off argument; the scope received the range cut-off when it was
    // constructed. Like the figures, they must be requested before run.
    scope.groupReceipts(ReceiptGrouping::agent, "agentKey", "byAgent");
    scope.groupReceipts(ReceiptGrouping::day, "day", "trend");
    scope.groupReceipts(ReceiptGrouping::action, "action", "actionBreakdown");
    scope.run(reply);
    startReply(reply);

    const std::int64_t avoided = avoidedTokens(scope, shared);
    // Example for the four sums: 400 avoided and 100 reported tokens give S = 500; 1,200 input and
    // 300 output tokens give T = 1,500; together that is 2,000. They go through saturatingAdd
    // because plain signed overflow is undefined in C++.
    const std::int64_t saved = saturatingAdd(avoided, scope.value(reported));          // S
    const std::int64_t sent = saturatingAdd(scope.value(input), scope.value(output));  // T
    const std::int64_t without = saturatingAdd(saved, sent);                           // S + T
    // With S = 500 and S + T = 2,000 the share is 25.0, a percentage and not a fraction. The test
    // for zero covers a window without any tokens, where 0.0 / 0.0 would give NaN.
    const double savedShare = without != 0 ? 100.0 * static_cast<double>(saved) / static_cast<double>(without) : 0.0;
    const std::int64_t denies24h = scope.value(shared.denies24h);

    reply["rangeDays"] = window.rangeDays;
    reply["estimated"] = true;
    JsonObject totals;
    totals["inputTokens"] = scope.value(input);
    totals["outputTokens"] = scope.value(output);
    totals["cachedInputTokens"] = scope.value(cached);
    totals["runCount"] = scope.value(shared.receipts);
    totals["workSessionCount"] = scope.value(sessions);
    // This member and the next carry the same value under two names, so a change to one has to be
    // made to both.
    totals["savedTokens"] = saved;
    totals["totalTokensSaved"] = saved;
    totals["totalTokensSent"] = sent;
    totals["totalTokensWithout"] = without;
    totals["totalSavedPct"] = savedShare;
    // Looks at input and output only: cached input tokens alone leave this false and the basis at
    // "usage_pending". Both members test the same condition and so agree.
    totals["hasReportedTokenUsage"] = sent > 0;
    totals["hasCachedInputUsage"] = scope.value(cached) > 0;
    totals["tokenSavingsBasis"] = sent > 0 ? "reported_usage" : "usage_pending";
    // The times Tarnwick stepped in: the receipts the dashboard counts as guarded.
    totals["totalUsageSaved"] = scope.value(guarded);
    // The avoided guidance tokens are a part of contextAvoidedTokens, shown apart.
    totals["savedTokenSources"] = makeJsonObject({{"contextAvoidedTokens", avoided},
                                                  {"reportedSavedTokens", scope.value(reported)},
                                                  {"syntheticReceiptTokens", 0},
                                                  {"avoidedGuidanceTokens", scope.value(shared.avoidedGuidance)}});
    // Injected tokens are shown for information and enter neither the saved nor the sent totals
    // above.
    totals["injectedTokenSources"] = makeJsonObject({{"guidanceTokens", scope.value(injectedGuidance)},
                                                     {"contextTokens", scope.value(injectedContext)},
                                                     {"recallTokens", scope.value(injectedRecall)}});
    // Asked first or flagged for a person over the last 24 hours, beside the
    // blocked ones of the same day.
    totals["usageSavedSources"] = makeJsonObject({{"blockedActionCount", denies24h},
                                                  {"enforcedBlockedCount", denies24h},
                                                  {"observedBlockedCount", scope.value(observed24h)}});
    reply["totals"] = JsonValue(std::move(totals));
    // `savedTokens` means avoided tokens only here, while the member of that name in `totals` also
    // includes the reported savings: 400 against 500 in the example above.
    reply["contextImpact"] = makeJsonObject({{"packetCount", scope.value(contextPackets)},
                                             {"contextTokens", scope.value(contextTokens)},
                                             {"savedTokens", avoided},
                                             {"attributedSavedTokens", avoided}});
    setLastUpdated(scope, contextNewest, reply["contextImpact"]);
}

}  // namespace

HttpResponse buildAnalyticsReport(RecordStore& store, std::string_view route, std::string_view projectId,
                                  const HttpRequest& request, const JsonValue& payload) {
    // Comes first because the scope and both reports take their cut-offs from this one window,
    // which keeps all figures of a reply on the same period.
    const AnalyticsWindow window = analyticsWindow(request, payload);
    AnalyticsScope scope(store, std::string(projectId), window.rangeCutoffMs);
    JsonObject reply;
    if (route == kDashboardRoute) {
        dashboardReport(store, scope, window, reply);
    } else {
        insightsReport(scope, window, reply);
    }
    return jsonOk(std::move(reply));
}

}  // namespace tarnwick::server
