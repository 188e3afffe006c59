#pragma once

// The store's side of the ingest routes: the claim that lets one report be
// applied once per project, and the ownership read that keeps a client from
// replacing another user's records. Both run inside the ingest's own write
// Transaction, under the store's lock.

#include <cstdint>
#include <string_view>

#include "server/store/record_store.h"
#include "server/store/statement.h"

namespace tarnwick::server {

// Claims `digest` for `project` in the `ingestion` table, stamped with
// `claimedMs`, inside the caller's open `transaction`. True when the claim is
// new; false when that project already holds it (nothing changes). Throws
// std::runtime_error with SQLite's message or "SQLite bind failed".
bool claimIngestDigest(Transaction& transaction, std::string_view project, std::string_view digest,
                       std::int64_t claimedMs);

// Whether `user` may replace the record (kind, project, id): when no such
// record exists, or its `userId` is a text equal to `user` (compared whole,
// NUL bytes included; a record without one counts as another user's).
// Throws what RecordStore::getRecord throws.
bool userMayReplaceRecord(RecordStore& store, std::string_view kind, std::string_view project, std::string_view id,
                          std::string_view user);

}  // namespace tarnwick::server
