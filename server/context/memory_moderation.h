#pragma once

// Detail and moderation of one stored memory item: a pathway (kind
// `pathways`) or a session-memory record (kind `memory`). Moderation sets the
// item's status and keeps `recall_index` in step, so that only trusted or
// candidate pathways can be recalled.

#include <optional>
#include <string_view>

#include "server/core/json_value.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// The status an action sets: "trust" -> "active", "candidate" -> "candidate",
// "quarantine" -> "quarantined", "reject" -> "rejected"; exact and
// case-sensitive. nullopt for any other text.
std::optional<std::string_view> memoryActionStatus(std::string_view action);

// Serves the detail/moderation route completely. `projectId` may be empty
// (any project). Parameters (query string first, then payload): the record id
// from `memoryId`, `pathwayId`, `id`, `recordId` (first non-empty), else a
// `memory` record by `sessionKeyHash`; `action` (empty = show only).
// Replies (all via jsonOkWithStatus): 409 project_required when two records
// match, 404 memory_not_found, 405 method_not_allowed for an action without
// POST, 400 invalid_memory_action, 200 with item/pathway/items, or 200 with
// updated/status/statusLabel/projectId after an action.
// An action writes the record back under the kind and project of the row it
// was read from; the pathway's index row is removed, and re-inserted (exactly
// one) after "trust" or "candidate"; `memory` records never get index rows.
// The caller holds a StoreHold. Throws std::runtime_error on SQLite failure,
// ConfigError for a stored body that is not JSON or a body over the record
// limit.
HttpResponse handleMemory(RecordStore& store, std::string_view projectId, const HttpRequest& request,
                          const JsonValue& payload);

}  // namespace tarnwick::server
