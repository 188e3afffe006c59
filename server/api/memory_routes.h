#pragma once

// The routes that manage agents' session memory from outside the ingest:
// the memory wipe ("adminProjectMemory" with DELETE), the wide flag of one
// memory session, the project's recall settings (kind recallConfig, id
// "default"), the pathway list of the recall insights, and the hand-over of
// recall, memory detail and the context tree to the context services.
//
// The frame has run before a handler: the caller is admitted, and the
// "memoryRecall..." routes and memorySessionToggle have passed the
// project-key gate (the project exists; the owner may leave the key out).

#include <array>
#include <cstdint>
#include <string_view>

#include "server/api/route_table.h"

namespace tarnwick::server {

// The recall settings an update copies from the payload, as sent.
inline constexpr std::array<std::string_view, 7> kRecallSettingMembers = {
    "enabled", "scope", "tokenBudget", "topK", "halfLifeDays", "decayFloor", "validateCorroborationN"};
// Most pathways the recall insights list.
inline constexpr std::uint64_t kRecallInsightPathways = 100;

// Adds the routes at their stages: adminProjectMemory (DELETE) at
// memoryDeletion; memoryRecallPreview, memorySessionToggle,
// memoryRecallConfig and memoryRecallConfigUpdate at memoryRoutes;
// adminProjectMemoryDetail at memoryDetail; adminContextTree at
// contextTree; memoryRecallInsights at recallInsights.
void registerMemoryRoutes(ApiRouteTable& table);

}  // namespace tarnwick::server
