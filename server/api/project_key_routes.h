#pragma once

// The routes of client tools working inside one project. Each runs after the
// project-key gate: the project exists, is active, and the caller presented
// its key.

#include <cstdint>

#include "server/api/route_table.h"
#include "server/governance/developer_overrides.h"

namespace tarnwick::server {

// Most records of each list decisionTree sends.
inline constexpr std::uint64_t kDecisionTreeDecisionLimit = 500;
inline constexpr std::uint64_t kDecisionTreeReceiptRuleLimit = 500;
inline constexpr std::uint64_t kDecisionTreeResponseLimit = 200;
inline constexpr std::uint64_t kDecisionTreeGuidanceLimit = 100;
inline constexpr std::uint64_t kDecisionTreeOverrideLimit = kDeveloperOverrideLimit;

// Adds projectInstallationValidate, localConfigSync and decisionTree at
// DispatchStage::projectKeyClientRoutes.
void registerProjectKeyRoutes(ApiRouteTable& table);

}  // namespace tarnwick::server
