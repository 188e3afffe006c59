#pragma once

// The figures of a project's recall insights ("memoryRecallInsights") that
// the dashboard shows beside the pathway list: what recall handed to new
// sessions over a window of days, and the ground rules sessions keep
// reporting.

#include <cstddef>
#include <string_view>

#include "server/core/json_value.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// Most constraint pathways listed as `topConstraints`.
inline constexpr std::size_t kTopConstraintLimit = 5;

// The members `summary` and `topConstraints` for `projectId` over the
// window read from the `range` parameter (requestParameter; days, read and
// clamped as the analytics `rangeDays`: empty 30, 0 taken as 1, above 365
// as 365), records taken by their `updated` time as the analytics count:
//   summary: recallEvents (recalls records), injectedTokens (their
//     tokenCount sum), sessions (distinct non-empty sessionKeyHash of them),
//     sourceMemories (memory records that are not inactive), and staleCount,
//     droppedByCapCount, actedOnCount 0 (nothing records them);
//   topConstraints: up to kTopConstraintLimit constraint pathways that are
//     not inactive, most supported first, each {id, summary, kind
//     "constraint", corroborationCount, distinctUsers, distinctSessions,
//     stale false, status, updatedAt}.
// Reads only. Caller holds a StoreHold. Throws ConfigError "Invalid
// analytics range" for a range without digits or beyond 64 bits, and
// std::runtime_error for storage failures.
JsonObject recallInsightFigures(RecordStore& store, std::string_view projectId, const HttpRequest& request,
                                const JsonValue& payload);

}  // namespace tarnwick::server
