/*
 * Builds the recall figures from two sources that share one project and one cutoff. Four figures
 * are registered with a single AnalyticsScope, computed by one run and read back through the
 * handles that registration returned, so the order register, run, value matters. The constraint
 * pathways are fetched separately and reshaped one by one by groundRule.
 */
#include "server/governance/recall_insights.h"

#include <string>
#include <utility>

#include "server/core/timestamps.h"
#include "server/governance/analytics_queries.h"
#include "server/http/request_helpers.h"
#include "server/store/record_kinds.h"

namespace tarnwick::server {
namespace {

constexpr std::string_view kConstraintKind = "constraint";

// A constraint pathway as the dashboard's ground-rule lists read it. A
// pathway belongs to one user; its support is the number of that user's
// sessions that reported it.
JsonValue groundRule(const JsonValue& pathway) {
    const JsonValue& support = pathway.member("supportCount");
    JsonObject rule;
    rule["id"] = pathway.member("id");
    rule["summary"] = pathway.member("memoryText");
    rule["kind"] = JsonValue(kConstraintKind);
    // A support of 4 shows as corroborationCount 4 and distinctSessions 4, with distinctUsers 1.
    rule["corroborationCount"] = support;
    rule["distinctUsers"] = JsonValue(1);
    rule["distinctSessions"] = support;
    rule["stale"] = JsonValue(false);
    rule["status"] = pathway.member("status");
    rule["updatedAt"] = pathway.member("updatedAt");
    return JsonValue(std::move(rule));
}

}  // namespace

JsonObject recallInsightFigures(RecordStore& store, std::string_view projectId, const HttpRequest& request,
                                const JsonValue& payload) {
    const std::uint64_t days = parseRangeDays(requestParameter(request, payload, "range"));
    // The range is at most 365 days, so the product fits in 64 bits; the cast keeps the arithmetic
    // signed.
    const std::int64_t cutoff = nowMillis() - static_cast<std::int64_t>(days) * kDayMs;
    const std::string project(projectId);

    AnalyticsScope scope(store, project, cutoff);
    const auto recalls = scope.countRecords(kRecallKind, cutoff);
    const auto injected = scope.sumRecordField(kRecallKind, "tokenCount", cutoff);
    // Takes no cutoff of its own: the scope was built with the same one.
    const auto sessions = scope.countSessions(kRecallKind);
    const auto memories = scope.countRecords(kMemoryKind, cutoff, RecordFilter::active);
    // run needs an object to write to, but the figures are read through scope.value and nothing
    // here is taken from it.
    JsonObject unused;
    scope.run(unused);

    JsonObject figures;
    figures["summary"] = makeJsonObject({{"recallEvents", scope.value(recalls)},
                                         {"injectedTokens", scope.value(injected)},
                                         {"sessions", scope.value(sessions)},
                                         {"sourceMemories", scope.value(memories)},
                                         // Nothing records a pathway withdrawn after its files
                                         // changed, one held back by the budget, or one acted on.
                                         {"staleCount", 0},
                                         {"droppedByCapCount", 0},
                                         {"actedOnCount", 0}});
    JsonArray rules;
    // The order of the pathways is kept, and a project without any gives an empty array.
    for (const JsonValue& pathway : topConstraintPathways(store, project, cutoff, kTopConstraintLimit)) {
        rules.push_back(groundRule(pathway));
    }
    figures["topConstraints"] = JsonValue(std::move(rules));
    return figures;
}

}  // namespace tarnwick::server
