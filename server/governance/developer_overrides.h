#pragma once

// The developer notes the dashboard keeps for a project: context records
// whose `contextScope` is "developerOverride". Client tools receive the
// active ones beside the project's guidance.

#include <cstdint>
#include <string_view>
#include <vector>

#include "server/core/json_value.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// Most developer notes one read returns.
inline constexpr std::uint64_t kDeveloperOverrideLimit = 100;

// The parsed bodies of the project's active developer notes (a note without
// a status counts as active), newest first, at most kDeveloperOverrideLimit.
// Caller holds a StoreHold. Throws std::runtime_error on a storage failure
// and the parser's ConfigError for a body it refuses.
std::vector<JsonValue> activeDeveloperOverrides(RecordStore& store, std::string_view project);

}  // namespace tarnwick::server
