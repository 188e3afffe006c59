#pragma once

// The owner's wipe of a project's memory, and the lookup of one of a user's
// own memory sessions. Both run under the store's lock; the wipe inside the
// caller's write transaction.

#include <optional>
#include <string_view>

#include "server/core/json_value.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// Deletes the project's memory, pathway, savings and recall records of
// `user` and/or `session` (an empty one matches every record; a record
// without the member never matches a non-empty one), the index rows left
// without their pathway, and the support rows of the same sessions, so that
// a statement reported again counts only the sessions that are left. The
// caller holds the Transaction that makes it all or nothing. Throws
// std::runtime_error with SQLite's message or "SQLite bind failed".
void wipeProjectMemory(RecordStore& store, std::string_view project, std::string_view user, std::string_view session);

// The body of the first memory record of `project` whose `userId` is `user`
// and whose `sessionKeyHash` is `session`; nothing when there is none.
// Throws std::runtime_error on a storage failure and the parser's
// ConfigError for a body it refuses.
std::optional<JsonValue> findOwnMemorySession(RecordStore& store, std::string_view project, std::string_view user,
                                              std::string_view session);

}  // namespace tarnwick::server
