#pragma once

// The project routes: list, create, read, change, delete, re-seed the
// default guardrails and re-key a project. A project is one record of kind
// `projects` in project "" whose id is the project id. Its key is stored only
// as `projectKeyHash` and `projectKeyPrefix`; the full key is shown once, in
// the reply that creates a project or rotates its key.

#include <cstddef>
#include <string_view>

#include "server/api/route_table.h"

namespace tarnwick::server {

// Longest restoreProjectId, in characters (each of a-z, A-Z, 0-9, "-", "_").
inline constexpr std::size_t kMaxRestoreProjectIdLength = 128;
// A project's name must keep a character once collapsed to this many bytes.
inline constexpr std::size_t kProjectNameTestBytes = 180;
// Most projects projectsList returns.
inline constexpr std::uint64_t kProjectsListLimit = 1000;

// True for 1 to kMaxRestoreProjectIdLength characters of a-z, A-Z, 0-9, "-"
// and "_".
bool isValidRestoreProjectId(std::string_view id) noexcept;

// Adds projectsList, projectCreate, projectGet, projectUpdate, projectDelete
// and projectDefaultsRestore at DispatchStage::projectRoutes and
// adminProjectKeyRotate at DispatchStage::projectKeyRotation.
void registerProjectRoutes(ApiRouteTable& table);

}  // namespace tarnwick::server
