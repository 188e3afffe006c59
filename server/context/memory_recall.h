#pragma once

// Memory recall: chooses, for one user, session and query, the project's
// memory pathways that match the query through the full-text `recall_index`,
// are active, visible to the user and still describe unchanged files, within
// an item cap and a token budget.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json_value.h"
#include "server/http/http_message.h"
#include "server/store/record_kinds.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// Most query tokens used; the rest of the query is ignored.
inline constexpr std::size_t kRecallMaxQueryTokens = 24;
// Shortest run of [A-Za-z0-9_] that counts as a token.
inline constexpr std::size_t kRecallMinTokenLength = 2;
// Most full-text rows read per user of the recall user set.
inline constexpr std::int64_t kRecallRowsPerUser = 100;
// Most pathways listed when the query is empty.
inline constexpr std::uint64_t kRecallListedPathways = 100;
// Most user ids in one recall user set (the requester included).
inline constexpr std::size_t kRecallMaxUsers = 100;
// Most `teams` records read for team widening.
inline constexpr std::uint64_t kRecallMaxTeams = 1000;
// Hard caps applied to the requested budget and item count.
inline constexpr std::uint64_t kRecallMaxTokenBudget = 8192;
inline constexpr std::uint64_t kRecallMaxItems = 50;
// Where a project's recall settings are stored: one record of
// kRecallConfigKind with this id, and the scope they have when they name
// none.
inline constexpr std::string_view kRecallConfigId = "default";
inline constexpr std::string_view kRecallDefaultScope = "user";
// Defaults when neither the payload nor the project's `recallConfig` say.
inline constexpr std::uint64_t kRecallDefaultTopK = 8;
inline constexpr std::uint64_t kRecallDefaultTokenBudget = 1200;

// The freshness test of one context reference (?1 project, ?2 filePath, ?3
// sourceHash): a row when an active context record of that path still has
// that source hash. Served by the context path index (one seek per
// reference, whatever the number of files in the project).
inline constexpr const char* kRecallFreshContextSql =
    "SELECT 1 FROM records WHERE kind='context' AND project=? AND "
    "json_extract(body,'$.filePath')=? AND json_extract(body,'$.sourceHash')=? AND "
    "coalesce(json_extract(body,'$.status'),'active')='active' LIMIT 1";

// Successive non-overlapping maximal runs of at least two ASCII letters,
// digits or underscores, from the start of `query`, at most
// kRecallMaxQueryTokens of them. A single linear scan: any query length is
// safe. Never throws but std::bad_alloc.
std::vector<std::string> recallQueryTokens(std::string_view query);

// The FTS5 match expression of the query: each token in double quotes, joined
// with " OR "; empty when the query has no token.
std::string recallMatchExpression(std::string_view query);

// The token estimate of a memory text: (bytes + 3) / 4, at least 1.
std::uint64_t recallTokenEstimate(std::string_view memoryText);

// Runs recall for `projectId` (a project that exists) and the route payload
// (read only; `userId`/`user_id`, `sessionKeyHash`/`session_key_hash`,
// `query`/`queryText`, `scope`, `limit`, `tokenBudget`, `record`, `paths`).
// Returns the reply object, sent with status 200 unchanged: either an early
// reply {items:[], reason:"user_scope_required"|"recall_disabled"} or the
// completed recall (ok, items, memories, tokenCount, tokenEstimate,
// injectedTokens, tokenBudget, paths, droppedByCap, scope, projectId,
// source). When `record` is true, writes one `recalls` record.
// The caller holds a StoreHold. Throws std::runtime_error on SQLite failure
// and the parser's ConfigError for a stored body that is not JSON.
JsonValue recallMemories(RecordStore& store, std::string_view projectId, const JsonValue& payload);

// recallMemories as a 200 reply with the object serialised unchanged.
// Same contract otherwise.
HttpResponse handleRecallPreview(RecordStore& store, std::string_view projectId, const JsonValue& payload);

}  // namespace tarnwick::server
